#!/usr/bin/env bash
# CI's check that the fuzz targets still build by the documented recipe
# (docs/DEVELOPING.md: clang 15, -DPEVREL_FUZZ=ON), at a fraction of a
# fuzz build's cost: one fuzzer is built and linked with libFuzzer, and every
# other source the fuzz targets compile is checked by clang 15 without
# generating code (scripts/check-fuzz-sources.py). Nothing else uses clang,
# so without it a source clang alone refuses breaks the fuzzers unseen.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase.sh

phase "packages" bash scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
share_compiler_cache

# Batches of a whole library (any batching compiles: the unity batch check
# holds every target's names apart) parse the shared headers fewer times;
# the benchmarks are no fuzz target's.
phase "fuzz configure" env CC=clang-15 CXX=clang++-15 cmake -S . -B build-fuzz-check -G Ninja -DPEVREL_FUZZ=ON \
  -DPEVREL_BUILD_BENCH=OFF -DPEVREL_UNITY_BATCH_SIZE=64
phase "fuzz build" cmake --build build-fuzz-check -j "$JOBS" --target fuzz_inflate
phase "fuzz sources check" python3 scripts/check-fuzz-sources.py build-fuzz-check "$JOBS"
