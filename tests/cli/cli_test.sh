#!/usr/bin/env bash
# The program as a user runs it: arguments, options, files created or not, exit codes.
# Usage: cli_test.sh <korven binary> <repository root>
set -u
korven=$(realpath "$1")
root=$(realpath "$2")
. "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

# expect <name> <expected exit code> <expected stdout file> -- command...
expect() {
  local name=$1 code=$2 want=$3
  shift 4
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" = "$code" ] || fail "$name: exit code $got, expected $code"
  if ! diff -u "$want" out.txt >diff.txt; then
    fail "$name: standard output differs"
    cat diff.txt
  fi
}

summary='^KORVEN took [0-9]+ seconds? to assemble 2 lines, finding 0 errors and 0 warnings\.$'
printf 'NOP\n' >one.asm

banner='KORVEN v0.17 BETA 2'
printf '%s\nusage: korven <input file> <output file> /[option]\noptions: c - display copyright information\n         d - run in debug mode\n' "$banner" >usage.txt

expect "no arguments" 0 usage.txt -- "$korven"
expect "only an input file" 0 usage.txt -- "$korven" one.asm
[ -e one.com ] && fail "the usage text created a file"

printf '%s\nKORVEN ERROR: Cannot open input file!\n' "$banner" >missing.txt
expect "a missing input" 1 missing.txt -- "$korven" nothing.asm out.com
[ -e out.com ] && fail "a missing input created the output file"

# A normal run: banner, summary, size; the image on disk.
"$korven" one.asm one.com >out.txt 2>err.txt || fail "a normal run failed"
[ "$(sed -n 1p out.txt)" = "$banner" ] || fail "the banner is not the first line"
sed -n 2p out.txt | grep -Eq "$summary" || fail "summary line: $(sed -n 2p out.txt)"
[ "$(sed -n 3p out.txt)" = "Size of executable (.COM) is 1 byte." ] || fail "size line: $(sed -n 3p out.txt)"
[ "$(wc -l <out.txt)" = 3 ] || fail "a normal run printed $(wc -l <out.txt) lines"
[ -s err.txt ] && fail "a clean source printed diagnostics"
[ "$(od -An -tx1 one.com | tr -d ' \n')" = 90 ] || fail "the image is not 90"

# Diagnostics go to standard error, everything else to standard output.
printf 'ADD AX, BL\n' >bad.asm
"$korven" bad.asm bad.com >out.txt 2>err.txt
[ $? = 0 ] || fail "a source with errors changed the exit code"
[ "$(cat err.txt)" = "error:2:Syntax." ] || fail "diagnostic: $(cat err.txt)"
grep -q 'finding 1 error and 0 warnings' out.txt || fail "the error is not counted"
[ -e bad.com ] && [ ! -s bad.com ] || fail "a source with only an error must give an empty image"

# /c prints one line of copyright after the banner and assembles as usual.
"$korven" one.asm c.com /c >out.txt 2>&1 || fail "/c failed"
sed -n 2p out.txt | grep -q '^Copyright' || fail "/c: $(sed -n 2p out.txt)"
sed -n 3p out.txt | grep -Eq "$summary" || fail "/c did not assemble"
[ -s c.com ] || fail "/c wrote no image"

# /d leaves an empty debug.inf, also emptying one that exists; /D and a fourth argument do not.
echo "old contents" >debug.inf
"$korven" one.asm d.com /d >/dev/null || fail "/d failed"
[ -e debug.inf ] && [ ! -s debug.inf ] || fail "/d did not leave an empty debug.inf"
rm -f debug.inf
"$korven" one.asm d.com /D >/dev/null || fail "/D failed"
[ -e debug.inf ] && fail "/D created debug.inf"
"$korven" one.asm d.com /d extra >/dev/null || fail "/d with a fourth argument failed"
[ -e debug.inf ] && fail "/d with a fourth argument created debug.inf"
"$korven" one.asm d.com /x >out.txt || fail "an unknown option failed"
[ "$(wc -l <out.txt)" = 3 ] || fail "an unknown option printed something"

# Both streams to one file: the banner first, the diagnostics next, the summary last.
"$korven" bad.asm bad.com >both.txt 2>&1
[ "$(sed -n 1p both.txt)" = "$banner" ] && [ "$(sed -n 2p both.txt)" = "error:2:Syntax." ] &&
  sed -n 3p both.txt | grep -q '^KORVEN took' || { fail "the order of the streams"; cat both.txt; }

# The shipped example assembles to its image, byte for byte.
"$korven" "$root/examples/hello.asm" hello.com >out.txt 2>err.txt || fail "the example failed"
cmp -s hello.com "$root/examples/hello.com" || fail "examples/hello.asm does not give examples/hello.com"
[ -s err.txt ] && fail "the example printed diagnostics: $(cat err.txt)"

finish "command-line"
