#!/usr/bin/env bash
# Installs what the tests need (Debian packages, when missing, as root or with sudo), builds and
# runs the whole suite.
#   ./test.sh              the release build, warnings as errors
#   ./test.sh --sanitize   the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
need_packages cmake ninja-build g++ libgtest-dev binutils libunicorn-dev libcapstone-dev dosbox pkg-config \
  nasm python3 dpkg-dev || exit 1
# korven-list's tests read its diagnostics with Vim and try its Makefile rule with make.
need_packages vim make || exit 1

build=build
flags=(-DKORVEN_TESTS=ON -DKORVEN_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  flags+=(-DKORVEN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
build_log=$build/build.log
mkdir -p "$build"
: >"$build_log"
step "configuring $build (log: $build_log)" cmake -S . -B "$build" -G Ninja "${flags[@]}" || exit 1
step "compiling" cmake --build "$build" || exit 1
say "running the tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
