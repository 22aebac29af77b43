#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (the
# benchmarks run briefly as smoke tests; their times are not judged).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase.sh

phase "packages" bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# Objects built with the same flags in another build folder (JUCE above
# all) are taken from the cache instead of compiled again.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# A miss is compiled straight away, its key taken from the compiler's own
# dependency list, instead of being preprocessed first to look for a hit the
# direct lookup missed: on a cold cache (CI) that extra pass costs about a
# second for each test unit, as it reads the tests' precompiled header's
# headers again.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}

phase "plain configure" cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
phase "plain build" cmake --build "$BUILD_DIR" -j "$JOBS"
phase "plain tests" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
