#!/usr/bin/env bash
# Editors really read korven-list's diagnostics: Vim, with its default 'errorformat', loads them
# with :cgetfile, and its quickfix list must name the file, the line of each statement (also of
# one that ends its line, or runs over two) and the message.
# Usage: vim_quickfix.sh <korven-list>
set -u
list=$(realpath "$1")
if ! command -v vim >/dev/null; then
  if [ "${KORVEN_CI:-}" = 1 ]; then
    echo "FAIL: vim is not installed"
    exit 1
  fi
  echo "SKIP: vim not installed"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

printf 'NOP\nADD AX, BL\nMOV AX,\n  10\nRET 04\n' >prog.asm
"$list" prog.asm 2>errors.txt
[ $? -eq 1 ] || { echo "FAIL: korven-list did not exit with 1"; exit 1; }
vim -es -u NONE -i NONE -N -c 'cgetfile errors.txt' \
  -c 'call writefile(map(getqflist(), {_, e -> bufname(e.bufnr) . "|" . e.lnum . "|" . e.valid . "|" . e.text}), "quickfix.txt")' \
  -c 'qa!' </dev/null
cat >expected.txt <<'END'
prog.asm|2|1| error: Syntax.
prog.asm|3|1| warning: 10 is a name, not a number: numbers are hexadecimal and begin with 0: sixteen is 010, ten is 0A [-Wnot-hex]
prog.asm|3|1| error: Variable not defined.
prog.asm|5|1| warning: RET takes no operand: the number 04 is skipped; the return with an operand is RET_ 04 [-Wextra-operand]
END
if ! diff -u expected.txt quickfix.txt; then
  echo "FAIL: Vim's quickfix list is not the diagnostics"
  exit 1
fi
echo "Vim reads every diagnostic with its file and line"
