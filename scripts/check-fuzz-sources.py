#!/usr/bin/env python3
"""Checks that every source the fuzz targets compile still compiles under the
fuzz build's compiler, without compiling them: each entry point and each of
our libraries' sources (or unity batches) that a fuzz target needs is parsed
and checked with -fsyntax-only, the build's own command otherwise. JUCE and
Lua, whose sources come from Debian and change only with it, are left out.

A fuzz build compiles our libraries with clang, where every other build uses
GCC, so a fuzz target stops building unseen when clang alone refuses a
source: clang 14 refused std::source_location in a header most libraries
include, and 19 of 25 targets did not build. Parsing finds such a refusal at
a quarter of what compiling every library again with the fuzzers'
instrumentation costs; the fuzz check (scripts/fuzz-check.sh) builds one
fuzzer in full besides, for libFuzzer and the link.

    check-fuzz-sources.py BUILD_DIR [JOBS]

BUILD_DIR is configured with -DPEVREL_FUZZ=ON. Prints each refused source
with the compiler's first errors; exits 1 when one is refused, 2 when the
build has no fuzz targets.
"""
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def fuzz_targets(build):
    listing = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True, capture_output=True,
                             text=True).stdout
    return sorted(t for t in set(re.findall(r"^fuzz/(fuzz_\w+): ", listing, re.M)) if not t.endswith("_seeds"))


def ours(source, build):
    """A source of the checkout's (not a test's), or a unity batch the build made of ours."""
    path = os.path.realpath(source if os.path.isabs(source) else os.path.join(build, source))
    inside = lambda folder: path.startswith(os.path.realpath(folder) + os.sep)
    return inside(build) or (inside(ROOT) and not inside(os.path.join(ROOT, "tests")))


def syntax_only(command):
    """The compile command as a check: no launcher, no object, no dependency file."""
    command = re.sub(r"^\S*ccache ", "", command)
    command = re.sub(r" -o \S+", "", command)
    command = re.sub(r" -MD -MT \S+ -MF \S+", "", command)
    return command.replace(" -c ", " -fsyntax-only ")


def main():
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    targets = fuzz_targets(build)
    if not targets:
        print("no fuzz targets in %s: configure it with -DPEVREL_FUZZ=ON and clang" % build)
        return 2
    lines = subprocess.run(["ninja", "-C", build, "-t", "commands"] + targets, check=True, capture_output=True,
                           text=True).stdout.splitlines()
    checks = sorted({syntax_only(line) for line in lines if " -c " in line and ours(line.split(" -c ")[-1].strip(), build)})

    def run(command):
        result = subprocess.run(command, shell=True, cwd=build, capture_output=True, text=True)
        return command.split(" ")[-1], result.returncode, result.stderr

    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(run, checks))
    refused = [r for r in results if r[1] != 0]
    for source, _, errors in refused:
        print("%s does not compile:" % source)
        print("\n".join([e for e in errors.splitlines() if "error:" in e][:5]))
    print("%d fuzz targets: %d sources checked, %d refused" % (len(targets), len(checks), len(refused)))
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
