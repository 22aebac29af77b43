#!/usr/bin/env bash
# The tests again with AddressSanitizer + UndefinedBehaviorSanitizer, and again
# with ThreadSanitizer. The sanitizers instrument the
# project's own code; JUCE and the system libraries are used as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase.sh

phase "packages" bash scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
share_compiler_cache
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Both builds are RelWithDebInfo builds, as the test command's: the
# sanitizers' own -O1 and line tables (cmake/Pevrel.cmake) come after the
# build type's flags. JUCE, which is not instrumented, then compiles with
# exactly the flags of the test command's build, so ccache hands both
# builds its objects instead of compiling JUCE again (at Release's -O3 it
# took the ASan+UBSan build four CPU minutes).
phase "ASan+UBSan configure" cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEVREL_SANITIZE=address -DPEVREL_BUILD_BENCH=OFF
phase "ASan+UBSan build" cmake --build build-asan -j "$JOBS"
phase "ASan+UBSan tests" ctest --test-dir build-asan --output-on-failure -j "$JOBS"

phase "TSan configure" cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEVREL_SANITIZE=thread -DPEVREL_BUILD_BENCH=OFF
phase "TSan build" cmake --build build-tsan -j "$JOBS"
# JUCE is not instrumented, so ThreadSanitizer cannot see how its window and
# timer threads synchronise and reports races inside it; the windowed tests
# (skipped without a display) are left to the other two builds.
phase "TSan tests" env -u DISPLAY ctest --test-dir build-tsan --output-on-failure -j "$JOBS"
