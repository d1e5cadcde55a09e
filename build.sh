#!/usr/bin/env bash
# Installs what the build needs (Debian packages, when missing) and builds into build/.
#   ./build.sh [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
need_packages cmake ninja-build g++
cmake -S . -B build -G Ninja -DKORVEN_TESTS=OFF -DKORVEN_WERROR=OFF "$@" >/dev/null
cmake --build build
