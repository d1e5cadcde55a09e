#!/usr/bin/env bash
# Installs what the build needs (Debian packages, when missing, as root or with sudo) and builds
# korven, and korven-run where the disassembler library is installed, into build/.
#   ./build.sh [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
need_packages cmake ninja-build g++ || exit 1
# korven-run needs the disassembler library for its trace (and zlib and a JSON parser for
# --cpu-test); without it korven is built alone.
runner=1
need_packages libcapstone-dev zlib1g-dev nlohmann-json3-dev ||
  { runner=0 && say "going on without korven-run"; }
mkdir -p build
: >"$build_log"
step "configuring (log: $build_log)" \
  cmake -S . -B build -G Ninja -DKORVEN_TESTS=OFF -DKORVEN_WERROR=OFF "$@" || exit 1
step "compiling" cmake --build build || exit 1
if [ "$runner" = 1 ] && [ -x build/korven-run ]; then
  say "built build/korven and build/korven-run"
else
  say "built build/korven (korven-run needs libcapstone-dev)"
fi
