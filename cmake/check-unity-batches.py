#!/usr/bin/env python3
"""Fails when a file-local name of one source of a unity-built target could
meet a name of the same target's other sources in a batch.

In a unity build a batch's sources share one unit, so a helper in an
anonymous namespace (or a static one) of one file is visible to the files
after it, and theirs to it. With the same parameters the compiler refuses
the second definition (of a variable or a type, always); with other
parameters it is an overload, and a call in one file can quietly pick its
neighbour's function: with `namespace Block { namespace { float hold(float) } }`
in one file and `namespace Block { float hold(double) }` in the next, the
second file's hold(1.0f) takes the first file's helper. So every file-local
function, variable and type is compared with every name the target's other
sources declare at namespace scope (local or not, in whichever namespace,
as a using-directive elsewhere can join any two), with the names of the
project headers they include, and with the names of every namespace they
bring into view with a namespace-scope `using namespace` (which in a batch
holds for the files after it too).

Which files share a batch follows from their order and from which of a
target's sources a build takes (the ThreadSanitizer build leaves
single-threaded tests out), so a new file, or another build, can bring any
two of a target's sources together: the names must differ across the whole
target, not only within today's batches.

    check-unity-batches.py BUILD_DIR [SOURCE_DIR]

Exits 0 when no name is shared, 1 when one is, and 77 (a skipped test) when
ctags is missing or the build has no batches to check.
"""
import collections
import glob
import json
import os
import shutil
import subprocess
import sys

SKIPPED = 77

# Functions (defined or declared), variables (defined or extern), classes,
# structs, unions, enums, enumerators, typedefs and aliases, and
# using-directives. Using-declarations are left out: a file's
# `using Model::cMidiEvent;` names the same entity as another file's.
KINDS = "fpvxcsugetU"

# Each unity-built target's include folders, one a line, as the build
# holds them (written beside its batches by pevrel_unity in cmake/Pevrel.cmake).
INCLUDE_ROOTS_FILE = "include_roots.txt"

sName = collections.namedtuple("sName", "name space local")
sUsing = collections.namedtuple("sUsing", "space nominated")


def visible_space(scope):
    """A scope as the names in it are seen: an anonymous namespace's members
    are members of the namespace around it."""
    return "::".join(part for part in scope.split("::") if part and not part.startswith("__anon"))


def is_local_scope(scope):
    return any(part.startswith("__anon") for part in scope.split("::"))


def read_tags(files):
    """For each file, the names it declares at namespace scope (sName) and
    its namespace-scope using-directives (sUsing); one ctags run."""
    out = subprocess.run(
        ["ctags", "--output-format=json", "--fields=+sSKzZfE", "--fields-c++=+{properties}",
         "--kinds-c++=" + KINDS, "--language-force=C++", "-o", "-", "-L", "-"],
        input="\n".join(files), capture_output=True, text=True, check=True).stdout
    tags = [tag for tag in map(json.loads, out.splitlines()) if tag.get("_type") == "tag"]
    # An unscoped enum's enumerators are names of the scope around the enum.
    open_enums = {(tag["path"], (tag["scope"] + "::" if "scope" in tag else "") + tag["name"])
                  for tag in tags
                  if tag["kind"] == "enum" and tag.get("scopeKind") in (None, "namespace")
                  and "scopedenum" not in tag.get("properties", "")}
    names = collections.defaultdict(set)
    usings = collections.defaultdict(set)
    for tag in tags:
        scope = tag.get("scope", "")
        if tag["kind"] == "enumerator":
            if (tag["path"], scope) not in open_enums:
                continue
            scope = scope.rpartition("::")[0]
        elif tag.get("scopeKind") not in (None, "namespace"):
            continue
        if tag["kind"] == "using":
            usings[tag["path"]].add(sUsing(visible_space(scope), tag["name"].lstrip(":")))
            continue
        # ctags reads the test and benchmark macros (TEST_F, BENCHMARK, ...)
        # as functions; our own names are never all capitals.
        if tag["name"].isupper():
            continue
        local = is_local_scope(scope) or "static" in tag.get("properties", "").split(",")
        names[tag["path"]].add(sName(tag["name"], visible_space(scope), local))
    return names, usings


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


def project_headers(source_dir):
    """Every header of the project, build folders and hidden ones left out."""
    found = []
    for folder, subfolders, files in os.walk(source_dir):
        subfolders[:] = sorted(name for name in subfolders if not name.startswith((".", "build")))
        found += [os.path.join(folder, name) for name in sorted(files) if name.endswith((".h", ".hpp"))]
    return found


def nominated_spaces(using):
    """The namespaces `using namespace N` may name where it stands: N
    relative to the namespace it is written in or to any around it."""
    spaces = {using.nominated}
    outer = using.space
    while outer:
        spaces.add(outer + "::" + using.nominated)
        outer = outer.rpartition("::")[0]
    return spaces


def include_roots(target, source_dir):
    """The folders of the project a target's sources include headers from,
    as its compiler is given them; none where the build wrote no list."""
    path = os.path.join(target, INCLUDE_ROOTS_FILE)
    if not os.path.isfile(path):
        return []
    source_dir = os.path.abspath(source_dir)
    roots = []
    with open(path, encoding="utf-8") as listed:
        for line in listed:
            root = os.path.abspath(line.strip()) if line.strip() else ""
            if root and os.path.commonpath([root, source_dir]) == source_dir and root not in roots:
                roots.append(root)
    return roots


def batch_members(build):
    """Each unity-built target's sources, as its batches include them."""
    members = collections.defaultdict(list)
    for batch in sorted(glob.glob(os.path.join(build, "**", "unity_*_cxx.cxx"), recursive=True)):
        target = os.path.dirname(os.path.dirname(batch))
        with open(batch, encoding="utf-8") as unit:
            members[target] += [line.split('"')[1] for line in unit if line.startswith("#include \"")]
    return members


def find_clashes(members, source_dir):
    """(target, name, [(file, how it meets the name)]) for each name that a
    source of a target keeps file-local and another of its sources, or what
    those bring into view, declares too."""
    sources = sorted({source for found in members.values() for source in found})
    headers = {}
    for target, target_sources in members.items():
        roots = include_roots(target, source_dir)
        for source in target_sources:
            headers[(target, source)] = included_headers(source, roots)
    all_headers = set(project_headers(source_dir)) | {h for found in headers.values() for h in found}
    names, usings = read_tags(sorted(set(sources) | all_headers))
    # What a using-directive brings into view in another file: the headers'
    # names (a target's own sources are compared one with another anyway;
    # another target's are not in its batches).
    by_space = collections.defaultdict(lambda: collections.defaultdict(set))
    for path in all_headers:
        for name in names.get(path, ()):
            by_space[name.space][name.name].add(path)
    clashes = []
    for target, target_sources in members.items():
        target_sources = list(dict.fromkeys(target_sources))
        meetings = collections.defaultdict(dict)
        locals_of = {source: {name.name for name in names.get(source, ()) if name.local}
                     for source in target_sources}
        for owner, local in locals_of.items():
            for name in local:
                meetings[name][owner] = "keeps it file-local"
        for owner, local in locals_of.items():
            for other in target_sources:
                if other == owner:
                    continue
                for name in sorted({n.name for n in names.get(other, ())} & local):
                    meetings[name].setdefault(other, "declares it at namespace scope")
                for header in headers[(target, other)]:
                    for name in sorted({n.name for n in names.get(header, ())} & local):
                        meetings[name].setdefault(header, "declares it; included by " + other)
                for using in sorted(usings.get(other, ())):
                    for space in sorted(nominated_spaces(using)):
                        for name in sorted(local & set(by_space[space])):
                            declared_by = sorted(by_space[space][name] - {owner})
                            if declared_by:
                                meetings[name].setdefault(
                                    other, f"brings {space}::{name} ({', '.join(declared_by)}) into view "
                                    f"with `using namespace {using.nominated}`")
        for name, files in sorted(meetings.items()):
            if len(files) > 1:
                clashes.append((target, name, sorted(files.items())))
    return clashes


def main(argv):
    build = argv[1]
    source_dir = argv[2] if len(argv) > 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not shutil.which("ctags"):
        print("ctags (Debian package universal-ctags) is missing: the file-local names of the unity batches "
              "are not checked")
        return SKIPPED
    members = batch_members(build)
    if not members:
        print("no unity batches in " + build + " (a build without batches has nothing to check)")
        return SKIPPED
    clashes = find_clashes(members, source_dir)
    for target, name, files in clashes:
        print(f"{os.path.relpath(target, build)}: file-local name {name} meets its namesake:")
        for path, how in files:
            print(f"    {path}: {how}")
    if clashes:
        print(f"{len(clashes)} name(s) shared within a target: rename the file-local one, or keep a file out "
              "of the batches with the source property SKIP_UNITY_BUILD_INCLUSION")
        return 1
    print(f"{len(members)} unity-built targets, no file-local name meets another name of its target")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
