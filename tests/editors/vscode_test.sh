#!/usr/bin/env bash
# vscode_test.sh ROOT BUILD: the VS Code extension: the grammar tests of tricky.kasm with
# vscode-tmgrammar-test, the grammar on the examples, the build task and problem matcher on real
# korven-list output, and the .vsix package. The npm packages are the ones package-lock.json
# pins (npm ci in editors/vscode; .ci/run does it).
set -uo pipefail
root=$1 build=$2
ext=$root/editors/vscode
skip() {
  echo "SKIP: $1"
  [ "${KORVEN_CI:-0}" = 1 ] && { echo "FAIL: required under KORVEN_CI=1"; exit 1; }
  exit 77
}
command -v node >/dev/null || skip "node not installed"
[ -x "$ext/node_modules/.bin/vscode-tmgrammar-test" ] ||
  skip "npm packages not installed: run npm ci --omit=optional --ignore-scripts in editors/vscode"
failed=0
fail() { echo "FAIL: $1"; failed=1; }

(cd "$ext" && node_modules/.bin/vscode-tmgrammar-test -c "$root/tests/editors/tricky.kasm") ||
  fail "grammar tests of tricky.kasm"
dumps=$build/editor-dumps  # the highlighting of every character, for agree.py
mkdir -p "$dumps" && rm -f "$dumps/vscode.txt"
KORVEN_DUMP=$dumps/vscode.txt node "$ext/test/highlights.js" "$root" ||
  fail "grammar on the examples"
if [ -x "$build/korven-list" ]; then
  node "$ext/test/problems.js" "$root" "$build" || fail "build task and problem matcher"
elif [ "${KORVEN_CI:-0}" = 1 ]; then
  fail "korven-list missing"
else
  echo "SKIP: korven-list not built, the problem matcher not tested"
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if "$ext/package.sh" "$dir/korven.vsix" >"$dir/log" 2>&1; then
  python3 - "$dir/korven.vsix" <<'PY' || fail "contents of korven.vsix"
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
need = {"extension/package.json", "extension/extension.js", "extension/language-configuration.json",
        "extension/syntaxes/korven.tmLanguage.json", "extension/README.md"}
missing = need - names
stray = [n for n in names if "node_modules" in n or "/test/" in n]
if missing or stray:
    sys.exit(f"missing {sorted(missing)}, stray {stray}")
PY
else
  cat "$dir/log"
  fail "packaging korven.vsix"
fi
exit $failed
