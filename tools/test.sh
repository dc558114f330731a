#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice (a normal
# build and an ASan+UBSan build, with the package built and tried between
# them), then runs each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build-ffmpeg.sh
jobs=$(nproc)
fuzz_seconds=${MOVRA_FUZZ_SECONDS:-30}

# The run command shares build/release with tests switched off, and a cache
# keeps what it was last given: every option is given here, and the result is
# checked, so ctest never runs test executables the build no longer makes.
require_tests() {
  if ! grep -qx 'MOVRA_TESTS:BOOL=ON' "$1/CMakeCache.txt" ||
     ! grep -qF 'subdirs("tests")' "$1/CTestTestfile.cmake"; then
    echo "test.sh: $1 is configured without its tests" >&2
    exit 1
  fi
}

echo "== normal build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOVRA_SANITIZE=OFF -DMOVRA_FUZZ=OFF -DMOVRA_TESTS=ON -DMOVRA_BENCH=ON >/dev/null
require_tests build/release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --no-tests=error --output-on-failure -j "$jobs" --timeout 600

echo "== package"
bash tools/check-package.sh

echo "== ASan+UBSan build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMOVRA_SANITIZE=ON -DMOVRA_FUZZ=ON -DMOVRA_TESTS=ON -DMOVRA_BENCH=OFF >/dev/null
require_tests build/asan
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
ctest --test-dir build/asan --no-tests=error --output-on-failure -j "$jobs" --timeout 900

echo "== fuzz smoke runs (${fuzz_seconds}s each)"
bash tools/fuzz-smoke.sh build/asan "$fuzz_seconds"
