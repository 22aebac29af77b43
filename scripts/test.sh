#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (the
# benchmarks run briefly as smoke tests; their times are not judged).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase.sh

phase "packages" bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
share_compiler_cache

phase "plain configure" cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
phase "plain build" cmake --build "$BUILD_DIR" -j "$JOBS"
phase "plain tests" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
