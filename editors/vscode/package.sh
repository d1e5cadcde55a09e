#!/usr/bin/env bash
# package.sh [OUTPUT]: packages the extension as korven.vsix (or OUTPUT) with @vscode/vsce, the
# version that package-lock.json pins, installed from npm when it is not yet installed.
set -euo pipefail
out=$(realpath -m "${1:-korven.vsix}")
cd "$(dirname "$0")"
if ! command -v npm >/dev/null; then
  echo "package.sh: npm is not installed, so the extension cannot be packaged" >&2
  exit 1
fi
[ -x node_modules/.bin/vsce ] || npm ci --omit=optional --ignore-scripts --no-audit --no-fund
node_modules/.bin/vsce package --no-dependencies --skip-license --allow-missing-repository -o "$out"
