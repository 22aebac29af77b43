#!/usr/bin/env bash
# Renders audio through the demo product, as a host would.
#   ./scripts/render.sh                       renders a synthesised drum-and-tone
#                                             loop into demo-render.wav and
#                                             pictures the editor in demo-editor.png
#   ./scripts/render.sh IN.wav OUT.wav [options]   renders your own WAV or AIFF
# Options go to pevrel-render (./scripts/render.sh --help lists them).
# Installs missing Debian packages and builds only the renderer and the
# plug-in library it loads (in build-render/ unless PEVREL_BUILD_DIR is set).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${PEVREL_BUILD_DIR:-$ROOT/build-render}"

"$ROOT/scripts/install-deps.sh" >&2

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPEVREL_BUILD_TESTS=OFF -DPEVREL_BUILD_BENCH=OFF >&2
fi
JOBS="${PEVREL_JOBS:-$(nproc)}"
cmake --build "$BUILD" -j "$JOBS" --target pevrel-render >&2
RENDER="$BUILD/tools/pevrel-render"

if [ "$#" -eq 0 ]; then
  INPUT="$ROOT/demo-input.wav"
  OUTPUT="$ROOT/demo-render.wav"
  "$RENDER" --make-demo-input "$INPUT"
  exec "$RENDER" --snapshot "$ROOT/demo-editor.png" "$INPUT" "$OUTPUT"
fi
exec "$RENDER" "$@"
