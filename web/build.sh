#!/usr/bin/env bash
# Builds the playground into build/web from a clean checkout, one line for each step and the
# tools' output in build/web-build.log:
#   - installs what it needs when missing, in one round: Debian's emscripten, node and npm, cmake,
#     ninja, g++;
#   - the npm packages pinned in web/package-lock.json (npm ci, again only when the lock changed);
#   - korven-words (native) for the word lists the highlighting is generated from;
#   - the core and the listing library compiled to WebAssembly (build/web-wasm);
#   - the page bundled with esbuild, with DOSBox (WebAssembly) from the emulators package beside it.
# web/serve.sh then serves build/web.
set -euo pipefail
cd "$(dirname "$0")/.."
script_name=web/build.sh
build_log=build/web-build.log
source tools/packages.sh
need_groups build web node || exit 1
mkdir -p build
: >"$build_log"

# Debian's emscripten runs its JavaScript tools with node and finds their modules (acorn) among
# Debian's node packages; a node from elsewhere does not look there by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

lock=web/node_modules/.korven-package-lock.json
if ! cmp -s web/package-lock.json "$lock"; then
  step "installing the npm packages of web/package-lock.json (log: $build_log)" \
    bash -c 'cd web && npm ci --no-audit --no-fund --loglevel=error' || exit 1
  cp web/package-lock.json "$lock"
fi

step "building korven-words" bash -c 'cmake -S . -B build/web-native -G Ninja -DKORVEN_TESTS=OFF &&
  cmake --build build/web-native --target korven-words' || exit 1
build/web-native/korven-words >build/web-native/words.json

step "configuring the WebAssembly build" \
  emcmake cmake -S . -B build/web-wasm -G Ninja -DKORVEN_TESTS=OFF || exit 1
step "compiling the core to WebAssembly" cmake --build build/web-wasm --target korven_web || exit 1

step "bundling the page into build/web" node web/build.mjs --out build/web \
  --wasm build/web-wasm/web --words build/web-native/words.json --examples examples || exit 1
say "built build/web; serve it with:  web/serve.sh"
