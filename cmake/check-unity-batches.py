#!/usr/bin/env python3
"""Fails when two sources of one unity batch define file-local functions of
the same name.

In a unity build a batch's sources share one unit, so a helper in an
anonymous namespace (or a static one) of one file is visible to the files
after it. With the same parameters the compiler refuses the second
definition; with other parameters it is an overload, and a call in one file
can quietly pick its neighbour's helper. Which files share a batch follows
from their order, so a new file can bring two old ones together: this check
runs over the batches as the build made them.

    check-unity-batches.py BUILD_DIR
"""
import collections
import glob
import json
import os
import subprocess
import sys


def file_local_functions(sources):
    """For each source, the names of the free functions it defines or
    declares in an anonymous namespace or as static (one ctags run)."""
    out = subprocess.run(
        ["ctags", "--output-format=json", "--fields=+sSKzZf", "--kinds-c++=fp", "-o", "-", "-L", "-"],
        input="\n".join(sources), capture_output=True, text=True, check=True).stdout
    names = collections.defaultdict(set)
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or tag.get("scopeKind") not in (None, "namespace"):
            continue
        # ctags reads the test and benchmark macros (TEST_F, BENCHMARK, ...)
        # as functions; our own functions are never all capitals.
        if tag["name"].isupper():
            continue
        if "__anon" in tag.get("scope", "") or tag.get("file") is True:
            names[tag["path"]].add(tag["name"])
    return names


def main():
    build = sys.argv[1]
    batches = sorted(glob.glob(os.path.join(build, "**", "unity_*_cxx.cxx"), recursive=True))
    if not batches:
        print("no unity batches in " + build + " (a build without batches has nothing to check)")
        return 0
    members = {}
    for batch in batches:
        with open(batch, encoding="utf-8") as unit:
            members[batch] = [line.split('"')[1] for line in unit if line.startswith("#include \"")]
    local = file_local_functions(sorted({source for sources in members.values() for source in sources}))
    clashes = []
    for batch, sources in members.items():
        owners = collections.defaultdict(list)
        for source in sources:
            for name in local.get(source, ()):
                owners[name].append(source)
        for name, files in sorted(owners.items()):
            if len(files) > 1:
                clashes.append((os.path.relpath(batch, build), name, files))
    for batch, name, files in clashes:
        print(f"{batch}: file-local function {name} is defined in {len(files)} of its sources:")
        for source in files:
            print("    " + source)
    if clashes:
        print(f"{len(clashes)} name(s) shared within a batch: rename one side, or keep a file out of the "
              "batch with the source property SKIP_UNITY_BUILD_INCLUSION")
        return 1
    print(f"{len(batches)} batches, no file-local function name shared within one")
    return 0


if __name__ == "__main__":
    sys.exit(main())
