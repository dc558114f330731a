#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it on FILE (or on the
# bundled sample clip).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVRA_TESTS=OFF -DMOVRA_BENCH=OFF >/dev/null
cmake --build build/release --target movraplayer
if [ $# -eq 0 ]; then
  exec build/release/host/movraplayer build/release/host/sample.flv
fi
exec build/release/host/movraplayer "$@"
