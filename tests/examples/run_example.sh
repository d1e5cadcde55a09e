#!/usr/bin/env bash
# Assembles one program of examples/ with korven and runs it with korven-run.
#   run_example.sh KORVEN KORVEN_RUN EXAMPLES_DIR NAME
# NAME.asm must assemble with exit code 0, nothing on standard error and a summary of no errors
# and no warnings. Run with NAME.in as its standard input (or none), the program must print
# exactly NAME.out and end with the exit code listed for it in expected.txt (0 when not listed).
set -u
korven=$1 runner=$2 dir=$3 name=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() {
  echo "FAIL $name: $1"
  [ $# -gt 1 ] && cat "$2"
  exit 1
}

"$korven" "$dir/$name.asm" "$name.com" >assemble.out 2>assemble.err
status=$?
[ "$status" -eq 0 ] || fail "korven exited with $status" assemble.out
[ -s assemble.err ] && fail "korven reported diagnostics:" assemble.err
grep -q 'finding 0 errors and 0 warnings\.' assemble.out ||
  fail "the summary does not say 0 errors and 0 warnings:" assemble.out

expected_status=$(awk -v name="$name" '$1 == name { print $2 }' "$dir/expected.txt" 2>/dev/null)
expected_status=${expected_status:-0}
input=/dev/null
[ -f "$dir/$name.in" ] && input=$dir/$name.in

"$runner" "$name.com" <"$input" >run.out 2>run.err
status=$?
if ! cmp -s run.out "$dir/$name.out"; then
  echo "FAIL $name: the output differs from $name.out (expected first, then actual):"
  diff "$dir/$name.out" run.out | head -40
  cat run.err
  exit 1
fi
[ "$status" -eq "$expected_status" ] ||
  fail "exit code $status, expected $expected_status" run.err
echo "ok $name"
