#!/usr/bin/env bash
# Installs what the tests need (Debian packages, when missing), builds and runs the whole suite.
#   ./test.sh              the release build, warnings as errors
#   ./test.sh --sanitize   the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
need_packages cmake ninja-build g++ libgtest-dev binutils libunicorn-dev libcapstone-dev dosbox pkg-config \
  nasm python3

build=build
flags=(-DKORVEN_TESTS=ON -DKORVEN_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  flags+=(-DKORVEN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
