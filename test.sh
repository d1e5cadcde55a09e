#!/usr/bin/env bash
# Installs what the tests need (Debian packages, when missing, as root or with sudo), builds and
# runs the whole suite.
#   ./test.sh              the release build, warnings as errors
#   ./test.sh --sanitize   the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
need_packages cmake ninja-build g++ libgtest-dev binutils libcapstone-dev dosbox pkg-config \
  nasm python3 dpkg-dev zlib1g-dev nlohmann-json3-dev || exit 1
# The editors' tests run Vim and Emacs, korven-list's try its Makefile rule with make, and the
# package's test runs lintian.
need_packages vim emacs-nox make lintian || exit 1
# The VS Code extension's tests run on node with the npm packages its package-lock.json pins,
# without the optional native packages and install scripts that only publishing needs. A node
# that brings its own npm is kept as it is.
command -v node >/dev/null || need_packages nodejs || exit 1
command -v npm >/dev/null || need_packages npm || exit 1
vscode=editors/vscode
if [ ! "$vscode/node_modules/.package-lock.json" -nt "$vscode/package-lock.json" ]; then
  say "installing the VS Code extension's npm packages (log: $packages_log)"
  mkdir -p "$(dirname "$packages_log")"
  (cd "$vscode" && npm ci --omit=optional --ignore-scripts --no-audit --no-fund) \
    >>"$packages_log" 2>&1 ||
    say "npm ci failed in $vscode (see $packages_log): the VS Code tests will say they are skipped"
fi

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
