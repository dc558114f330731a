#!/usr/bin/env bash
# Builds the Debian package from a build folder of its own, made afresh:
# build/package/movraplayer_VERSION_amd64.deb. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh >&2
bash tools/build-ffmpeg.sh
rm -rf build/package
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DMOVRA_SANITIZE=OFF -DMOVRA_FUZZ=OFF -DMOVRA_TESTS=OFF -DMOVRA_BENCH=OFF >&2
cmake --build build/package >&2
(cd build/package && cpack -G DEB >&2)
ls "$PWD"/build/package/movraplayer_*.deb
