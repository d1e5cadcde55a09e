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

# The package as the README installs it, in a fresh HOME: :help korven finds its page with the
# help tags that come with it, and those are the tags :helptags makes of the page as it stands.
home=$(mktemp -d)
trap 'rm -f "$result"; rm -rf "$home"' EXIT
install=$(grep -o 'mkdir -p ~/.vim/pack/[^`]*' "$root/README.md")
[ -n "$install" ] || { echo "FAIL: the README has no line that installs the Vim package"; exit 1; }
(cd "$root" && HOME=$home bash -c "$install") || { echo "FAIL: the README's Vim line: $install"; exit 1; }
HOME=$home vim -N -es -u NORC -i NONE -c 'try | help korven | catch | cquit | endtry' \
  -c 'if &buftype !=# "help" | cquit | endif' -c 'qa!' </dev/null ||
  { echo "FAIL: :help korven in a fresh HOME, with the package installed as the README says"; exit 1; }
mkdir "$home/doc" && cp "$root/editors/vim/doc/korven.txt" "$home/doc/"
vim -N -es -u NONE -i NONE -c "helptags $home/doc" -c 'qa!' </dev/null
cmp -s "$home/doc/tags" "$root/editors/vim/doc/tags" ||
  { echo "FAIL: editors/vim/doc/tags is not what :helptags makes of korven.txt"; exit 1; }
echo "vim: all highlight, detection, :make and :help checks passed"
