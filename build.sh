#!/usr/bin/env bash
# Installs what the build needs (Debian packages, when missing, as root or with sudo) and builds
# korven, korven-list and korven-run into build/.
#   ./build.sh [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
need_groups build run || exit 1
mkdir -p build
: >"$build_log"
step "configuring (log: $build_log)" \
  cmake -S . -B build -G Ninja -DKORVEN_TESTS=OFF -DKORVEN_WERROR=OFF "$@" || exit 1
step "compiling" cmake --build build || exit 1
# The README's next command runs korven-run: a build without it has failed.
if [ ! -x build/korven-run ]; then
  say "korven-run was not built (see $build_log)"
  exit 1
fi
say "built build/korven, build/korven-list, build/korven-run and build/korven-dis"
