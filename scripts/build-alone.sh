#!/usr/bin/env bash
# Builds every library of ours once more without unity batches, each source
# its own unit (in build-alone/), so a source that uses a name only a batch
# neighbour's includes declare fails here instead of in the next build that
# batches it differently. The tests, benchmarks and programs are left out:
# their sources stay in batches. The flags are the plain build's
# (scripts/test.sh, which also installs the packages), so JUCE and Lua come
# from ccache when that build ran first; our own sources compile again, as
# units of one file.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase.sh
share_compiler_cache

phase "unbatched configure" cmake -S . -B build-alone -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPEVREL_UNITY_BUILD=OFF -DPEVREL_BUILD_TESTS=OFF -DPEVREL_BUILD_BENCH=OFF
phase "unbatched build" cmake --build build-alone -j "${JOBS:-$(nproc)}" --target pevrel_libraries
