#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it on FILE (or on the
# bundled sample clip). --build-only stops after the build (CI uses it: the
# player needs a display and runs until closed).
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi
bash tools/install-deps.sh
bash tools/build-ffmpeg.sh
# Every option the player build depends on is given, so a folder last
# configured by the test command builds the same player.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOVRA_SANITIZE=OFF -DMOVRA_FUZZ=OFF -DMOVRA_TESTS=OFF -DMOVRA_BENCH=OFF >/dev/null
cmake --build build/release --target movraplayer
if [ "$build_only" -eq 1 ]; then
  exit 0
fi
if [ $# -eq 0 ]; then
  exec build/release/host/movraplayer build/release/host/sample.flv
fi
exec build/release/host/movraplayer "$@"
