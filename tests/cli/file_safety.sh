#!/usr/bin/env bash
# The files around a run: a source is never damaged, an output that cannot be opened or written is
# reported, and a source read from a pipe assembles as it does from its file.
# Usage: file_safety.sh <korven binary>
set -u
korven=$(realpath "$1")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

banner='KORVEN v0.17 BETA 2'
summary='KORVEN took [0-9]+ seconds? to assemble 3 lines, finding 0 errors and 0 warnings\.'

# refused <name> <message> -- command...: the banner and the message alone, exit code 1.
refused() {
  local name=$1 message=$2
  shift 3
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" = 1 ] || fail "$name: exit code $got, expected 1"
  printf '%s\nKORVEN ERROR: %s\n' "$banner" "$message" >want.txt
  cmp -s want.txt out.txt || fail "$name: standard output was: $(cat out.txt)"
  [ -s err.txt ] && fail "$name: printed on standard error: $(cat err.txt)"
}

printf 'START: NOP\nJMP START\n' >src.asm
cp src.asm original.asm

# The output names the source itself, also through links: the source must survive unchanged.
ln -s src.asm symbolic.asm
ln src.asm hard.asm
mkdir sub
for output in src.asm ./src.asm sub/../src.asm "$scratch/src.asm" symbolic.asm hard.asm; do
  refused "output $output is the source" "Cannot open output file!" -- "$korven" src.asm "$output"
  cmp -s original.asm src.asm || fail "output $output is the source: the source was changed"
done
refused "the source through a link, the output its target" "Cannot open output file!" -- \
  "$korven" symbolic.asm src.asm
cmp -s original.asm src.asm || fail "the source through a link was changed"
refused "the source through a hard link, the output the other name" "Cannot open output file!" -- \
  "$korven" hard.asm src.asm
cmp -s original.asm src.asm || fail "the source through a hard link was changed"

# An output that cannot be created.
refused "an output in a missing directory" "Cannot open output file!" -- \
  "$korven" src.asm missing/out.com
[ -e missing ] && fail "a missing output directory was created"
refused "an output below a file" "Cannot open output file!" -- "$korven" src.asm src.asm.d/out.com
if [ -e /proc/self ]; then  # no file can be created in a mounted /proc, not even by root
  refused "an output in /proc" "Cannot open output file!" -- "$korven" src.asm /proc/korven-out.com
fi
if [ "$(id -u)" != 0 ]; then  # root writes whatever the permissions say
  mkdir locked
  chmod a-w locked
  refused "an output in a directory without write permission" "Cannot open output file!" -- \
    "$korven" src.asm locked/out.com
  [ -e locked/out.com ] && fail "an output was created in a directory without write permission"
  echo "kept" >readonly.com
  chmod a-w readonly.com
  refused "an output file without write permission" "Cannot open output file!" -- \
    "$korven" src.asm readonly.com
  [ "$(cat readonly.com)" = kept ] || fail "an output file without write permission was changed"
fi

# An output that opens but cannot be written: the run is reported, then the failure.
for size in small large; do
  if [ $size = small ]; then
    printf 'NOP\nNOP\n' >full.asm
    bytes='2 bytes'
  else
    printf 'DW DUP 04000\nDW DUP 04000\n' >full.asm  # more than one block of the image
    bytes='65536 bytes'
  fi
  "$korven" full.asm /dev/full >out.txt 2>err.txt
  got=$?
  [ "$got" = 1 ] || fail "a $size image to /dev/full: exit code $got, expected 1"
  {
    [ "$(sed -n 1p out.txt)" = "$banner" ] &&
      sed -n 2p out.txt | grep -Eqx "$summary" &&
      [ "$(sed -n 3p out.txt)" = "Size of executable (.COM) is $bytes." ] &&
      [ "$(sed -n 4p out.txt)" = "KORVEN ERROR: Cannot write output file!" ] &&
      [ "$(wc -l <out.txt)" = 4 ]
  } || fail "a $size image to /dev/full printed: $(cat out.txt)"
  [ -s err.txt ] && fail "a $size image to /dev/full printed on standard error: $(cat err.txt)"
done

# An input that opens but cannot be read.
mkdir folder
refused "a directory as the input" "Cannot open input file!" -- "$korven" folder out.com
[ -e out.com ] && fail "a directory as the input created the output file"

# debug.inf that cannot be created.
mkdir debug.inf
refused "debug.inf is a directory" "Cannot open debug.inf!" -- "$korven" src.asm d.com /d
[ -d debug.inf ] || fail "the directory debug.inf was removed"
rmdir debug.inf

# A source from a pipe or a fifo is read once and kept for the later passes: the image and the
# summary are those of the file. The generated source is several times larger than the blocks it
# is read in, with comments running across block ends, and refers to labels further down, so
# every pass must see all of it; its image is worked out here. Every line is 100 bytes long:
#   JMP L<k>                       EB 00, to the label right after it
#   L<k>: MOV AX, L<k+1> ; ...     C7 C0 and the next label's address, 0100 + 6(k+1) + 2
# and the last label is a RET.
perl -e '
  my $n = 12000;
  open(my $src, ">", "big.asm") or die;
  open(my $img, ">:raw", "big.com") or die;
  for my $k (0 .. $n - 1) {
    my $text = sprintf("JMP L%05d\nL%05d: MOV AX, L%05d ;", $k, $k, $k + 1);
    print $src $text, "-" x (99 - length $text), "\n";
    my $next = ($k + 1 == $n ? 0x100 + 6 * $n : 0x100 + 6 * ($k + 1) + 2) & 0xFFFF;
    print $img pack("C4v", 0xEB, 0x00, 0xC7, 0xC0, $next);
  }
  printf $src "L%05d: RET\n", $n;
  print $img pack("C", 0xC3);'
"$korven" big.asm file.com >/dev/null 2>&1
cmp -s big.com file.com || fail "a source larger than its read blocks gave another image"
sources=(big.asm src.asm)
for example in "$root"/examples/*.asm; do
  [ -e "$example" ] && sources+=("$example")
done
mkfifo fifo
for source in "${sources[@]}"; do
  name=$(basename "$source")
  "$korven" "$source" file.com >file.txt 2>file.err || fail "$name from its file failed"
  sed -E 's/took [0-9]+ seconds?/took T seconds/' file.txt >file.sum
  cat "$source" | "$korven" /dev/stdin pipe.com >pipe.txt 2>pipe.err ||
    fail "$name from a pipe failed"
  sed -E 's/took [0-9]+ seconds?/took T seconds/' pipe.txt >pipe.sum
  cmp -s file.com pipe.com || fail "$name from a pipe gave another image"
  cmp -s file.sum pipe.sum || fail "$name from a pipe gave another summary: $(cat pipe.txt)"
  cmp -s file.err pipe.err || fail "$name from a pipe gave other diagnostics"
  cat "$source" >fifo &
  writer=$!
  "$korven" fifo fifo.com >/dev/null 2>fifo.err || fail "$name from a fifo failed"
  kill $writer 2>/dev/null  # a writer still waiting for a reader that never came
  wait $writer 2>/dev/null
  cmp -s file.com fifo.com || fail "$name from a fifo gave another image"
  cmp -s file.err fifo.err || fail "$name from a fifo gave other diagnostics"
done
[ -s file.com ] || fail "the last source gave an empty image"

# debug.inf is a file /d writes too: it may be neither the source nor the output, also through
# links, and each is refused before anything is opened for writing.
printf 'NOP\n' >debug.inf
cp debug.inf debug.orig
ln debug.inf hard.inf
ln -s debug.inf soft.inf
for source in debug.inf hard.inf soft.inf; do
  refused "/d with the source $source" "Cannot open debug.inf!" -- "$korven" $source new.com /d
  cmp -s debug.orig debug.inf || fail "/d with the source $source: the source was changed"
  [ -e new.com ] && fail "/d with the source $source: the output was created"
done
for output in debug.inf ./debug.inf sub/../debug.inf hard.inf soft.inf; do
  refused "/d with the output $output" "Cannot open output file!" -- "$korven" src.asm $output /d
  cmp -s debug.orig debug.inf || fail "/d with the output $output: debug.inf was changed"
done
rm debug.inf hard.inf soft.inf
# Without a debug.inf yet, an output that would create it is found once it is open.
refused "/d with the output ./debug.inf, not there yet" "Cannot open output file!" -- \
  "$korven" src.asm ./debug.inf /d
[ -e debug.inf ] && fail "/d with the output ./debug.inf: the output was left behind"
ln -s debug.inf dangling.com
refused "/d with an output that links to debug.inf" "Cannot open output file!" -- \
  "$korven" src.asm dangling.com /d
[ -L dangling.com ] || fail "/d with an output that links to debug.inf: the link was removed"
rm -f debug.inf dangling.com
"$korven" src.asm debug.inf >/dev/null && [ -s debug.inf ] ||
  fail "debug.inf as the output without /d gave no image"
rm -f debug.inf

# A source that never ends fills the spool until a write fails: that is an input error, and the
# spool is gone at once. The file size limit stands in for a full disk.
mkdir spool
(
  ulimit -f 2048
  trap '' XFSZ
  TMPDIR="$scratch/spool" exec "$korven" /dev/zero zero.com
) >out.txt 2>err.txt
got=$?
[ "$got" = 1 ] || fail "an endless source: exit code $got, expected 1"
printf '%s\nKORVEN ERROR: Cannot read input file!\n' "$banner" >want.txt
cmp -s want.txt out.txt || fail "an endless source printed: $(cat out.txt)"
[ -z "$(ls -A spool)" ] || fail "an endless source left a spool behind: $(ls -A spool)"
[ -e zero.com ] && fail "an endless source created the output"

# Memory that runs out ends the run with its message and exit code 2, and leaves no image. The
# sanitizers reserve far more address space than the limit allows, so only the plain build runs it.
if [ "${KORVEN_SANITIZED:-0}" = 1 ]; then
  echo "note: the memory limit check does not run under the sanitizers"
else
  head -c 80M /dev/zero | tr '\0' A >huge.asm
  (
    ulimit -v 120000
    exec "$korven" huge.asm huge.com
  ) >out.txt 2>err.txt
  got=$?
  [ "$got" = 2 ] || fail "a token larger than the memory: exit code $got, expected 2"
  printf '%s\nKORVEN ERROR: Memory allocation error!\n' "$banner" >want.txt
  cmp -s want.txt out.txt || fail "a token larger than the memory printed: $(cat out.txt)"
  [ -s err.txt ] && fail "a token larger than the memory printed on standard error: $(cat err.txt)"
  [ -e huge.com ] && fail "a token larger than the memory left an image behind"
  rm -f huge.asm
fi

finish "file safety"
