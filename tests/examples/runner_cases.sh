#!/usr/bin/env bash
# korven-run on small images written out as bytes: the DOS and BIOS functions, the ways a program
# ends, and the runner's own failures. Each case gives the image in hexadecimal (an empty image
# and a too large one are made by the cases that need them), the standard input, the expected
# standard output (printf notation), the expected exit code and a pattern that standard error
# must match ('' for nothing at all), then the runner's options and arguments.
#   runner_cases.sh KORVEN_RUN
set -u
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# Writes the bytes of a hexadecimal string to a file.
unhex() {
  local hex=$1 out=$2 k
  : >"$out"
  for ((k = 0; k < ${#hex}; k += 2)); do printf "\\x${hex:k:2}" >>"$out"; done
}

check() {
  local name=$1 image=$2 input=$3 output=$4 status=$5 errors=$6
  shift 6
  # From a file, which ends where its bytes do: through a pipe, a function that does not wait
  # could look before the writer has closed it and find no key yet rather than the end.
  printf '%s' "$input" >"$work/in"
  "$runner" "$@" <"$work/in" >"$work/out" 2>"$work/err"
  local got=$?
  printf "$output" >"$work/expected"
  local why=""
  cmp -s "$work/out" "$work/expected" || why="output '$(cat -v "$work/out")', expected '$(cat -v "$work/expected")'"
  [ "$got" -eq "$status" ] || why="$why exit code $got, expected $status"
  if [ -z "$errors" ]; then
    [ -s "$work/err" ] && why="$why unexpected standard error: $(cat "$work/err")"
  else
    grep -Eq "$errors" "$work/err" || why="$why standard error '$(cat "$work/err")' does not match '$errors'"
  fi
  if [ -z "$why" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name:$why"
  fi
}

# A case whose image is given in hexadecimal. The runner's options come before "--", the
# program's arguments after it.
run() {
  local name=$1 hex=$2 input=$3 output=$4 status=$5 errors=$6
  shift 6
  local options=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    options+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  unhex "$hex" "$work/prog.com"
  check "$name" "$hex" "$input" "$output" "$status" "$errors" "${options[@]}" "$work/prog.com" "$@"
}

# Ending a program: 4Ch passes AL through; a RET goes to INT 20h in the prefix; so does 00h.
run "function 4Ch passes AL as the exit code" b82a4ccd21 '' '' 42 ''
run "RET from the program reaches INT 20h at offset 0" b402b241cd21c3 '' 'A' 0 ''
run "function 00h ends the program with 0" b400b201cd21b8094ccd21 '' '' 0 ''
run "HLT waits and the program goes on" f4b8074ccd21 '' '' 7 ''

# Output.
run "function 09h prints up to the dollar sign" ba0901b409cd21cd20686924 '' 'hi' 0 ''
run "function 40h writes CX bytes to handle 1 and returns the count in AX" \
  b440bb0100b90200ba1101cd21b44ccd216f6b '' 'ok' 2 ''
run "function 40h to handle 2 writes to standard error" \
  b440bb0200b90300ba0f01cd21cd20657272 '' '' 0 '^err$'
run "function 40h to an unknown handle sets CF and returns 6" \
  b440bb0500b90100cd211c00b44ccd21 '' '' 5 ''
run "INT 10h function 0Eh prints AL" b40eb05acd10cd20 '' 'Z' 0 ''

# Input: 01h echoes, 08h does not; past the end of the input both read 1Ah. The command tail at
# 80h holds its length, the arguments with the blank before each, and a carriage return.
run "functions 01h and 08h read standard input" \
  b401cd21b408cd2188c2b402cd21b408cd21b44ccd21 'ab' 'ab' 26 ''
run "the end of the input reads as 1Ah" b408cd21b44ccd21 '' '' 26 ''
run "the command tail holds the arguments" be8100b402ac88c2cd213c0d75f7cd20 '' ' x yz\r' 0 '' \
  -- x yz
run "the command tail length is at 80h" a08000b44ccd21 '' '' 5 '' -- x yz
# Function 0Ah: two lines into buffers of 8; the exit code is 16 times the first count plus the
# second. A line ends at a carriage return, or at a line feed that does not follow one; the
# characters are echoed, the line end as a carriage return.
two_lines=ba1d01b40acd21ba2801b40acd21a01e01b104d2e002062901b44ccd2108000000000000000000000800000000000000000000
run "function 0Ah ends a line at the host's line feed" \
  $two_lines $'ab\ncd\n' 'ab\rcd\r' 34 ''
run "function 0Ah keeps a line feed after a carriage return, as DOS does" \
  $two_lines $'ab\r\ncd\r\n' 'ab\r\ncd\r' 35 ''
run "function 0Ah drops what does not fit, and ends a line at the end of the input" \
  $two_lines $'abcdefghijk\n' 'abcdefg\r\r' 112 ''
# AL and AH at entry: FFh when the drive of the first or second argument does not exist.
run "AL is FFh for a first argument on a drive that does not exist" b44ccd21 '' '' 255 '' -- A:X
run "AH is FFh for a second argument on a drive that does not exist" 88e0b44ccd21 '' '' 255 '' \
  -- C:X D:Y
run "arguments on C: leave AX zero" 88e0b44ccd21 '' '' 0 '' -- C:X C:Y

# Failures: each with its message and exit code.
run "the instruction limit stops an endless loop" ebfe '' '' 124 \
  'instruction limit of 1000 reached at [0-9A-F]{4}:0100' --limit 1000
run "a breakpoint is an unhandled interrupt" 90cc '' '' 125 'unhandled interrupt 03h.* at [0-9A-F]{4}:0101'
run "function 06h at the end of the input reads 1Ah" b406b2ffcd21b44ccd21 '' '' 26 ''
run "a DOS function the machine lacks stops the run and is named" b45fcd21 '' '' 125 \
  'unhandled interrupt 21h function 5Fh \(network redirection\).* at [0-9A-F]{4}:0102'
run "--strict-dos is the default" b45fcd21 '' '' 125 'function 5Fh' --strict-dos
run "--lenient-dos returns AL=0 for a function the machine lacks" b8ff5fcd21b44ccd21 '' '' 0 '' \
  --lenient-dos
run "a function past MS-DOS's range returns AL=0" b8ff80cd21b44ccd21 '' '' 0 ''
run "an interrupt nobody serves is named" cd13 '' '' 125 'unhandled interrupt 13h at [0-9A-F]{4}:0100'
run "an opcode the 80186 lacks" 900fb6c3 '' '' 126 'invalid opcode at [0-9A-F]{4}:0101' --cpu 186

# The vector table. A divide error with DOS's handler prints its message and ends the program
# as Ctrl-C does, with 0. A handler of the program's own is called: on an 8086 it returns after
# the divide (AX=1 then BL=2: the exit code is AL=1 with the handler's BL).
run "a divide error with no handler prints Divide overflow" b300f6f3b8074ccd21 '' '' 0 '^Divide overflow'
run "a divide error goes to the program's handler, past the divide on an 8086" \
  b80025ba1301cd21b80100b300f6f3b44ccd21b302cf '' '' 1 ''
run "an interrupt goes to a handler installed by writing the vector" \
  31c08ed8c706800116018c0e82010e1fcd60b44ccd21b02acf '' '' 42 ''
run "a handler that chains to the old INT 21h vector reaches DOS" \
  \
  b82135cd21891e22018c062401b82125ba1d01cd21b402b241cd21cd202eff2e220100000000 '' 'A' 0 ''
run "CALL 5 wraps to 0:00C0 on an 8086" b102b242e8fefeb8034ccd21 '' 'B' 3 ''

# LOCK: an 8086 takes it before any instruction.
run "LOCK before any instruction, as an 8086 takes it" f090f089d8b8074ccd21 '' '' 7 ''

# Options.
run "--fill sets the memory past the image" a00002b44ccd21 '' '' 204 '' --fill 0xCC
run "the memory past the image is zero by default" a00002b44ccd21 '' '' 0 ''
run "--fill reads decimal, not octal" a00002b44ccd21 '' '' 10 '' --fill 010
run "--fill refuses more than a byte" cd20 '' '' 123 'fill takes a byte' --fill 0x100
run "--clock fixes the date: 30 June 1994 is a Thursday" b42acd2188f0b44ccd21 '' '' 6 '' \
  --clock 1994-06-30T12:34:56
run "--clock fixes the time" b42ccd2188c8b44ccd21 '' '' 34 '' --clock 1994-06-30T12:34:56
run "--clock refuses an impossible date" cd20 '' '' 123 'clock takes' --clock 1994-02-30T00:00:00
run "--cpu takes 8086 or 186" cd20 '' '' 123 'cpu takes 8086 or 186' --cpu 286
run "an 8086 pushes its flags with the top four bits set" 9c5888e0b44ccd21 '' '' 242 ''
run "an 8086 pushes SP as it is after the push (FFFCh)" 5458b44ccd21 '' '' 252 ''
run "an 80186 pushes its flags with the top four bits set" 9c5888e0b44ccd21 '' '' 242 '' --cpu 186

# The runner's own failures, before anything runs.
run "a limit that is not a positive number" ebfe '' '' 123 'limit must be a positive' --limit 0
run "an unknown option" ebfe '' '' 123 'unknown option --fast' --fast
check "no program named" '' '' '' 123 'usage: korven-run'
check "a program that does not exist" '' '' '' 123 'missing.com: No such file' "$work/missing.com"
check "a directory" '' '' '' 123 'cannot be read' "$work"
: >"$work/empty.com"
check "an empty image" '' '' '' 123 'image is empty' "$work/empty.com"
# The largest image fills the segment from 100h up to its end; one byte more does not fit.
unhex cd20 "$work/full.com"
head -c $((0xFF00 - 2)) /dev/zero >>"$work/full.com"
check "an image of FF00h bytes runs" '' '' '' 0 '' "$work/full.com"
printf '\0' >>"$work/full.com"
check "an image of FF01h bytes is refused" '' '' '' 123 'at most 65280' "$work/full.com"
# A file's size is read, not its bytes: a sparse file of 100 GiB is refused at once.
truncate -s 100G "$work/huge.com"
check "an image of 100 GiB is refused from its size" '' '' '' 123 'image is 107374182400 bytes' \
  "$work/huge.com"
check "an image from a pipe larger than FF00h bytes is refused" '' '' '' 123 'more than 65280' \
  <(head -c 70000 /dev/zero)

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
