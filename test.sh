#!/usr/bin/env bash
# Installs what the tests need (Debian packages, when missing, as root or with sudo, and the VS
# Code extension's npm packages), builds and runs the whole suite. Each build has a directory of
# its own, apart from build.sh's build/, so that going from one to another rebuilds nothing.
#   ./test.sh              the release build, warnings as errors, in build-test/
#   ./test.sh --sanitize   the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#                          in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")"
build=build-test
flags=(-DKORVEN_TESTS=ON -DKORVEN_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  flags+=(-DKORVEN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
packages_log=$build/packages.log
build_log=$build/build.log
source tools/packages.sh
# The editors' tests run Vim, Emacs and node.
need_groups build run test editors node || exit 1

# The VS Code extension's tests run on node with the npm packages its package-lock.json pins,
# without the optional native packages and install scripts that only publishing needs.
vscode=editors/vscode
if [ ! "$vscode/node_modules/.package-lock.json" -nt "$vscode/package-lock.json" ]; then
  say "installing the VS Code extension's npm packages (log: $packages_log)"
  mkdir -p "$(dirname "$packages_log")"
  (cd "$vscode" && npm ci --omit=optional --ignore-scripts --no-audit --no-fund) \
    >>"$packages_log" 2>&1 ||
    say "npm ci failed in $vscode (see $packages_log): the VS Code tests will say they are skipped"
fi

mkdir -p "$build"
: >"$build_log"
step "configuring $build (log: $build_log)" cmake -S . -B "$build" -G Ninja "${flags[@]}" || exit 1
step "compiling" cmake --build "$build" || exit 1
say "running the tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
