#!/usr/bin/env bash
# korven-list as make and a user run it: exit statuses, the image written or removed, files that
# cannot be read or written, the summary, and a Makefile rule like the one the guide shows.
# Usage: cli_test.sh <korven-list> <korven> <bench_gen> <repository root>
set -u
list=$(realpath "$1")
korven=$(realpath "$2")
gen=$(realpath "$3")
root=$(realpath "$4")
. "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

# status <name> <expected exit status> command...: runs it with stdout and stderr kept.
status() {
  local name=$1 want=$2
  shift 2
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" = "$want" ] || { fail "$name: exit status $got, expected $want"; cat err.txt; }
}

printf 'NOP\nADD AX, BL\nNOP\n' >bad.asm
printf 'RET 04\n' >warned.asm
cp "$root/examples/hello.asm" hello.asm

# A clean source: status 0, the image is korven's, nothing on either stream.
status "clean source" 0 "$list" -l hello.lst -m hello.map -o hello.com hello.asm
cmp -s hello.com "$root/examples/hello.com" || fail "the image is not korven's hello.com"
[ -s out.txt ] && fail "output on stdout without -v"
[ -s err.txt ] && fail "diagnostics for hello.asm"
[ -s hello.lst ] && [ -s hello.map ] || fail "no listing or map"

# An error: status 1, the diagnostic on stderr, no image, and an old one removed so that make
# does not take it as up to date; the listing and the map are written all the same.
echo old >bad.com
status "source with an error" 1 "$list" -o bad.com -l bad.lst -m bad.map bad.asm
grep -qx 'bad.asm:2: error: Syntax\.' err.txt || fail "the error line: $(cat err.txt)"
[ -e bad.com ] && fail "the old image is still there after an error"
grep -q '^\*\*\*\*\*\*  error: Syntax\.$' bad.lst || fail "the listing lacks the error"
[ -s bad.map ] || fail "no map after an error"

# A warning fails the run only under -Werror.
status "warning" 0 "$list" -o warned.com warned.asm
[ -e warned.com ] || fail "no image after a warning"
grep -q '^warned.asm:1: warning: .*\[-Wextra-operand\]$' err.txt || fail "the warning line"
status "warning under -Werror" 1 "$list" -Werror -o warned.com warned.asm
[ -e warned.com ] && fail "the image is still there after a warning under -Werror"
status "warning switched off" 0 "$list" -Werror -Wno-extra-operand -o warned.com warned.asm
[ -s err.txt ] && fail "a warning that was switched off: $(cat err.txt)"

# -v: one summary line on stdout.
status "-v" 0 "$list" -v hello.asm
[ "$(cat out.txt)" = "hello.asm: 17 lines, 0 errors, 0 warnings, 30 bytes" ] ||
  fail "the -v line: $(cat out.txt)"

# Usage errors and files: status 2 with a message naming the file and the reason.
status "no source" 2 "$list"
status "two sources" 2 "$list" hello.asm bad.asm
status "unknown option" 2 "$list" -x hello.asm
status "unknown warning" 2 "$list" -Wno-such hello.asm
status "-o without a file" 2 "$list" hello.asm -o
grep -q 'korven-list: option -o needs a file name' err.txt || fail "-o without a file: $(cat err.txt)"
status "missing source" 2 "$list" -o none.com none.asm
grep -qx 'korven-list: cannot read none.asm: No such file or directory' err.txt ||
  fail "missing source: $(cat err.txt)"
[ -e none.com ] && fail "an image for a source that cannot be read"
status "source is a directory" 2 "$list" .
grep -q 'korven-list: cannot read \.: Is a directory' err.txt || fail "directory: $(cat err.txt)"
status "unwritable listing" 2 "$list" -l nodir/x.lst -o x.com hello.asm
grep -q 'korven-list: cannot write nodir/x.lst: No such file or directory' err.txt ||
  fail "unwritable listing: $(cat err.txt)"
[ -e x.com ] && fail "an image although the listing failed"
if [ -c /dev/full ]; then
  status "image to a full device" 2 "$list" -o /dev/full hello.asm
  grep -q 'korven-list: cannot write /dev/full: No space left on device' err.txt ||
    fail "/dev/full: $(cat err.txt)"
  [ -c /dev/full ] || fail "/dev/full was removed"
fi
cp hello.asm keep.asm
status "image named as the source" 2 "$list" -o hello.asm hello.asm
status "listing named as the source, spelt another way" 2 "$list" -l ./hello.asm hello.asm
cmp -s hello.asm keep.asm || fail "the source was changed"
status "one file for two outputs" 2 "$list" -l same.txt -m same.txt hello.asm
status "--help" 0 "$list" --help
grep -q '^usage: korven-list \[options\] SOURCE$' out.txt || fail "--help"
status "--version" 0 "$list" --version
grep -qx 'korven-list [0-9.]*' out.txt || fail "--version: $(cat out.txt)"

# A large program in the language's ordinary use: no warning, and korven's image.
"$gen" 20000 big.asm >/dev/null
"$korven" big.asm big-korven.com >/dev/null 2>&1
status "generated program" 0 "$list" -Werror -o big.com big.asm
[ -s err.txt ] && fail "diagnostics for the generated program: $(head -3 err.txt)"
cmp -s big.com big-korven.com || fail "the generated program's image is not korven's"

# Memory that runs out (blocks of DUP adding up to 1.3 GB) ends the run with status 2 and the
# reason, and leaves no image, not even the old one, and no listing: a part of a run is no result.
# The sanitizers reserve far more address space than the limit allows, so only the plain build
# runs it.
if [ "${KORVEN_SANITIZED:-0}" = 1 ]; then
  echo "note: the memory limit check does not run under the sanitizers"
else
  awk 'BEGIN { for (k = 0; k < 40000; k++) print "DW DUP 04000" }' >huge.asm
  printf 'old image' >huge.com
  (
    ulimit -v 300000
    exec "$list" -l huge.lst -m huge.map -o huge.com huge.asm
  ) >out.txt 2>err.txt
  got=$?
  [ "$got" = 2 ] || fail "out of memory: exit status $got, expected 2"
  [ "$(cat err.txt)" = "korven-list: out of memory" ] || fail "out of memory: $(head -3 err.txt)"
  [ -e huge.com ] && fail "an image after running out of memory"
  [ -e huge.lst ] || [ -e huge.map ] && fail "a listing or a map after running out of memory"
  rm -f huge.asm
fi

# The Makefile rule of the guide: make builds the image, then finds it up to date; a broken
# source fails the build and leaves no image for the next make to trust.
if command -v make >/dev/null; then
  printf '%%.com %%.lst: %%.asm\n\tkorven-list -l $*.lst -o $*.com $<\n' >Makefile
  PATH=$(dirname "$list"):$PATH make -s hello.com >make.out 2>&1 || fail "make hello.com: $(cat make.out)"
  cmp -s hello.com "$root/examples/hello.com" || fail "make built another image"
  [ -s hello.lst ] || fail "make left no listing"
  PATH=$(dirname "$list"):$PATH make hello.com 2>&1 | grep -q 'up to date' || fail "not up to date"
  PATH=$(dirname "$list"):$PATH make -s bad.com >make.out 2>&1 && fail "make took a broken source"
  [ -e bad.com ] && fail "make left an image of a broken source"
elif [ "${KORVEN_CI:-}" = 1 ]; then
  fail "make is not installed"
else
  echo "SKIP: make not installed (the Makefile rule is not tried)"
fi

finish "korven-list command-line"
