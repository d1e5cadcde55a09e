#!/usr/bin/env bash
# vim_test.sh ROOT BUILD: the Vim highlighting, detection and :make tests, headless.
set -uo pipefail
root=$1 build=$2
skip() {
  echo "SKIP: $1"
  [ "${KORVEN_CI:-0}" = 1 ] && { echo "FAIL: required under KORVEN_CI=1"; exit 1; }
  exit 77
}
command -v vim >/dev/null || skip "vim not installed"
if [ ! -x "$build/korven-list" ]; then
  [ "${KORVEN_CI:-0}" = 1 ] && { echo "FAIL: korven-list missing"; exit 1; }
  echo "SKIP: korven-list not built, :make not tested"
fi
# The highlighting of every character, for agree.py.
dumps=$build/editor-dumps
mkdir -p "$dumps" && rm -f "$dumps/vim.txt"
export KORVEN_DUMP=$dumps/vim.txt
result=$(mktemp)
trap 'rm -f "$result"' EXIT
KORVEN_ROOT=$root KORVEN_LIST_DIR=$build KORVEN_RESULT=$result \
  vim -es -N -n -u NONE -i NONE --cmd "set rtp^=$root/editors/vim" -S "$root/tests/editors/vim_test.vim" \
  </dev/null
status=$?
if [ $status -ne 0 ]; then
  echo "FAIL: vim exited with $status"
  cat "$result"
  exit 1
fi
if [ -s "$result" ]; then
  cat "$result"
  exit 1
fi
echo "vim: all highlight, detection and :make checks passed"
