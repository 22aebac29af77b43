#!/usr/bin/env python3
"""Fails when two sources of one unity-built target define file-local
functions or variables of the same name.

In a unity build a batch's sources share one unit, so a helper in an
anonymous namespace (or a static one) of one file is visible to the files
after it. With the same parameters the compiler refuses the second
definition (of a variable, always); with other parameters it is an overload, and a call in one file
can quietly pick its neighbour's helper. Which files share a batch follows
from their order and from which of a target's sources a build takes (the
ThreadSanitizer build leaves single-threaded tests out), so a new file, or
another build, can bring any two of a target's sources together: the names
must differ across the whole target, not only within today's batches.

    check-unity-batches.py BUILD_DIR
"""
import collections
import glob
import json
import os
import subprocess
import sys


def free_functions(files):
    """For each file, the names of the free functions and variables it
    defines or declares at namespace scope, and which of them are file-local (in an anonymous
    namespace or static); one ctags run."""
    out = subprocess.run(
        ["ctags", "--output-format=json", "--fields=+sSKzZf", "--kinds-c++=fpv", "--language-force=C++",
         "-o", "-", "-L", "-"],
        input="\n".join(files), capture_output=True, text=True, check=True).stdout
    every = collections.defaultdict(set)
    local = collections.defaultdict(set)
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or tag.get("scopeKind") not in (None, "namespace"):
            continue
        # ctags reads the test and benchmark macros (TEST_F, BENCHMARK, ...)
        # as functions; our own functions are never all capitals.
        if tag["name"].isupper():
            continue
        every[tag["path"]].add(tag["name"])
        if "__anon" in tag.get("scope", "") or tag.get("file") is True:
            local[tag["path"]].add(tag["name"])
    return every, local


def included_headers(source, roots):
    """The project headers a source includes by name, found beside it or
    below one of the roots."""
    found = []
    with open(source, encoding="utf-8", errors="replace") as text:
        for line in text:
            line = line.strip()
            if not line.startswith("#include \""):
                continue
            name = line.split('"')[1]
            for root in [os.path.dirname(source)] + roots:
                path = os.path.normpath(os.path.join(root, name))
                if os.path.isfile(path):
                    found.append(path)
                    break
    return found


def main():
    build = sys.argv[1]
    batches = sorted(glob.glob(os.path.join(build, "**", "unity_*_cxx.cxx"), recursive=True))
    if not batches:
        print("no unity batches in " + build + " (a build without batches has nothing to check)")
        return 0
    members = collections.defaultdict(list)
    for batch in batches:
        target = os.path.dirname(os.path.dirname(batch))
        with open(batch, encoding="utf-8") as unit:
            members[target] += [line.split('"')[1] for line in unit if line.startswith("#include \"")]
    # A helper of a header included in one source (a test fixture's, say)
    # meets another source's file-local helper in the batch just as two
    # file-local ones do, when a using-directive brings both into view.
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    roots = [os.path.join(source_dir, folder) for folder in
             ("tests/support", "framework", "platform/common", "platform/audio", "platform/render",
              "platform/PlugWrap", "tools")]
    sources = sorted({source for sources in members.values() for source in sources})
    headers = {source: included_headers(source, roots) for source in sources}
    every, local = free_functions(sorted(set(sources) | {h for found in headers.values() for h in found}))
    clashes = []
    for target, sources in members.items():
        owners = collections.defaultdict(set)
        for source in sources:
            for name in local.get(source, ()):
                owners[name].add(source)
        for source in sources:
            for header in headers[source]:
                for name in every.get(header, ()):
                    if name in owners and source not in owners[name]:
                        owners[name].add(header)
        for name, files in sorted(owners.items()):
            if len(files) > 1:
                clashes.append((os.path.relpath(target, build), name, sorted(files)))
    for target, name, files in clashes:
        print(f"{target}: file-local name {name} is defined in {len(files)} of its sources:")
        for source in files:
            print("    " + source)
    if clashes:
        print(f"{len(clashes)} name(s) shared within a target: rename one side, or keep a file out of the "
              "batch with the source property SKIP_UNITY_BUILD_INCLUSION")
        return 1
    print(f"{len(members)} targets in {len(batches)} batches, no file-local name shared within one target")
    return 0


if __name__ == "__main__":
    sys.exit(main())
