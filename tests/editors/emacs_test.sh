#!/usr/bin/env bash
# emacs_test.sh ROOT BUILD: korven-mode in Emacs, headless (Debian: emacs-nox).
set -uo pipefail
root=$1 build=$2
if ! command -v emacs >/dev/null; then
  echo "SKIP: emacs not installed"
  [ "${KORVEN_CI:-0}" = 1 ] && { echo "FAIL: required under KORVEN_CI=1"; exit 1; }
  exit 77
fi
if [ ! -x "$build/korven-list" ] && [ "${KORVEN_CI:-0}" = 1 ]; then
  echo "FAIL: korven-list missing"
  exit 1
fi
# The highlighting of every character, for agree.py.
dumps=$build/editor-dumps
mkdir -p "$dumps" && rm -f "$dumps/emacs.txt"
export KORVEN_DUMP=$dumps/emacs.txt
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# It compiles without a warning (a wrong argument count, a free variable, a docstring too wide).
cp "$root/editors/emacs/korven-mode.el" "$home/"
HOME=$home emacs --batch -Q --eval '(setq byte-compile-error-on-warn t)' \
  -f batch-byte-compile "$home/korven-mode.el" ||
  { echo "FAIL: korven-mode.el compiles with warnings"; exit 1; }
HOME=$home emacs --batch -Q -l "$root/editors/emacs/korven-mode.el" \
  -l "$root/tests/editors/emacs_test.el" -f korven-test-main "$root" "$build" 2>&1 |
  grep -v '^Indenting region\|^Current locus from\|^$\|^Compilation \(exited\|finished\)'
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] && echo "emacs: all face, mode, indentation and compile checks passed"
exit "$status"
