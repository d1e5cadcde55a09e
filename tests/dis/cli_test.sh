#!/usr/bin/env bash
# korven-dis from the command line: exit status and messages, the size limit, and the output
# written beside its target and never over an input.
#
# Usage: cli_test.sh <korven-dis> <korven> <repository root>
set -u
dis="$1" korven="$2" root="$3"
. "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
# expect STATUS PATTERN command...: the exit status, and a pattern the output must hold.
expect() {
  local status="$1" pattern="$2"
  shift 2
  "$@" >out.txt 2>&1
  local got=$?
  [ "$got" = "$status" ] || fail "$* exited with $got, not $status: $(head -c 300 out.txt)"
  [ -z "$pattern" ] || grep -qE -- "$pattern" out.txt || fail "$* printed $(head -c 300 out.txt), not /$pattern/"
}

"$korven" "$root/examples/hello.asm" hello.com >/dev/null
expect 0 '^korven-dis [0-9]+\.[0-9]+$' "$dis" --version
expect 0 '^usage: korven-dis' "$dis" --help
expect 2 'no image given' "$dis"
expect 2 'unknown option --frobnicate' "$dis" --frobnicate hello.com
expect 2 'cannot read missing.com' "$dis" missing.com
expect 2 '--org needs' "$dis" --org 10000 hello.com
expect 2 'cannot read \.' "$dis" .

# FF00h bytes are the most a .COM program can be.
head -c $((0xFF00)) /dev/urandom >largest.com
expect 0 '' "$dis" largest.com -o largest.asm
"$korven" largest.asm back.com >/dev/null && cmp -s back.com largest.com ||
  fail "the largest image did not come back"
head -c $((0xFF01)) /dev/zero >toolarge.com
expect 2 'larger than FF00h bytes' "$dis" toolarge.com -o toolarge.asm
[ -e toolarge.asm ] && fail "an image too large left a source"

# A map that never ends is refused, not read in part.
[ -e /dev/zero ] && expect 2 'larger than 64 MiB' "$dis" -m /dev/zero hello.com

# The source, by default on standard output, starts with the origin.
: >empty.com
expect 0 '^ORG 0100$' "$dis" empty.com
expect 0 '^ORG 0200$' "$dis" --org 0200 hello.com

# -o never names an input, however it is spelt; the input stays as it was.
cp hello.com keep.com
ln -s hello.com link.com
expect 2 'is an input' "$dis" hello.com -o ./hello.com
expect 2 'is an input' "$dis" hello.com -o link.com
printf '0100  code  START\n' >prog.map
expect 2 'is an input' "$dis" -m prog.map hello.com -o prog.map
cmp -s hello.com keep.com || fail "a refused run changed the image"

# An old source is replaced whole; a directory or a missing one is refused; a device is written.
echo old >out.asm
expect 0 '' "$dis" hello.com -o out.asm
grep -q '^ORG 0100' out.asm || fail "the old source was not replaced"
ls -a | grep -q '^\.korven-dis-' && fail "a temporary file was left beside the output"
mkdir adir
expect 2 'cannot write adir' "$dis" hello.com -o adir
expect 2 'cannot write nowhere/x.asm' "$dis" hello.com -o nowhere/x.asm
expect 0 '' "$dis" hello.com -o /dev/null
mkfifo pipe
expect 2 'cannot write pipe: not a regular file' "$dis" hello.com -o pipe

finish korven-dis
