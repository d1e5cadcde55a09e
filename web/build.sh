#!/usr/bin/env bash
# Builds the playground into build/web from a clean checkout:
#   - installs what it needs when missing: Debian's emscripten, node and npm, cmake, ninja, g++;
#   - the npm packages pinned in web/package-lock.json (npm ci, again only when the lock changed);
#   - korven-words (native) for the word lists the highlighting is generated from;
#   - the core and the listing library compiled to WebAssembly (build/web-wasm), and korven-run's
#     machine (its 8086 and DOS) beside them;
#   - the page bundled with esbuild, with a service worker that keeps all of it for offline use.
# web/serve.sh then serves build/web.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
need_packages cmake ninja-build g++ emscripten python3
# A node of another origin (with its own npm) serves as well as Debian's.
command -v node >/dev/null || need_packages nodejs
command -v npm >/dev/null || need_packages npm

# Debian's emscripten runs its JavaScript tools with node and finds their modules (acorn) among
# Debian's node packages; a node from elsewhere does not look there by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

lock=web/node_modules/.korven-package-lock.json
if ! cmp -s web/package-lock.json "$lock"; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  cp web/package-lock.json "$lock"
fi

cmake -S . -B build/web-native -G Ninja -DKORVEN_TESTS=OFF >/dev/null
cmake --build build/web-native --target korven-words
build/web-native/korven-words >build/web-native/words.json

emcmake cmake -S . -B build/web-wasm -G Ninja -DKORVEN_TESTS=OFF >/dev/null
cmake --build build/web-wasm --target korven_web korven_machine_web

node web/build.mjs --out build/web --wasm build/web-wasm/web --words build/web-native/words.json \
  --examples examples
