#!/usr/bin/env bash
# CI's check that the fuzz targets still build by the documented recipe
# (docs/DEVELOPING.md: clang 15, -DPEVREL_FUZZ=ON): every fuzz target, and
# pevrel-render, which the fuzz build also makes, is compiled with the
# fuzzers' instrumentation and linked with libFuzzer, so a target that
# compiles but no longer links (an undefined symbol) fails here as one that
# no longer compiles does. Nothing else uses clang, so without it a source
# clang alone refuses, or a link only the fuzz build makes, breaks the
# fuzzers unseen. The check compiles without optimisation: that is what
# makes building every target cheap enough for CI, and whether a target
# builds and links does not hang on it (a fuzzing build keeps the recipe's).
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
  -DPEVREL_BUILD_BENCH=OFF -DPEVREL_UNITY_BATCH_SIZE=64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -DNDEBUG"
# The fuzzers, not their seed runners (the plain and sanitizer builds run those).
mapfile -t targets < <(ninja -C build-fuzz-check -t targets all | sed -n 's|^fuzz/\(fuzz_[A-Za-z0-9_]*\): .*|\1|p' |
  grep -v '_seeds$' | sort -u)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets in build-fuzz-check: is clang 15 installed?" >&2
  exit 2
fi
phase "fuzz build" cmake --build build-fuzz-check -j "$JOBS" --target "${targets[@]}" pevrel-render
echo "built and linked ${#targets[@]} fuzz targets and pevrel-render"
