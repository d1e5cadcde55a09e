#!/usr/bin/env bash
# Serves the built playground (build/web, made by web/build.sh) on 127.0.0.1 only and prints its
# address. Static files only: the page needs no server of its own.
#   web/serve.sh [PORT]    PORT 8016 when not given; 0 takes a free one
set -euo pipefail
cd "$(dirname "$0")/.."
root=build/web
port=${1:-8016}
if ! [[ $port =~ ^[0-9]{1,5}$ ]] || [ "$port" -gt 65535 ]; then
  echo "serve.sh: the port must be a number from 0 to 65535, not '$port'" >&2
  exit 2
fi
if [ ! -f "$root/index.html" ]; then
  echo "serve.sh: $root is not built yet; run web/build.sh first" >&2
  exit 2
fi
# http.server names the address it listens on ("Serving HTTP on 127.0.0.1 port N (http://...)").
exec python3 -u -m http.server --bind 127.0.0.1 --directory "$root" "$port"
