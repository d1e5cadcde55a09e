#!/usr/bin/env bash
# Times korven-run on a loop of 26 million instructions (200 times 65,536 passes of ADD and
# LOOP) and prints the median of REPS runs with the instructions per second; then the same for
# a loop that stores into its own code, which an emulator that translates code runs far slower.
# Given a second korven-run (one built from an earlier commit, say), it times both alternately
# in the same run and prints their ratio.
#
#   bench/run_strict.sh [BUILD_DIR [BASELINE_KORVEN_RUN]]   (default: build; needs korven and
#                                                            korven-run built there)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$(dirname "$here")/build}
baseline=${2:-}
reps=${REPS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/loop.asm" <<'SOURCE'
        MOV DX, 0C8
OUTER:  MOV CX, 00
INNER:  ADD AX, CX
        LOOP INNER
        DEC DX
        JNZ OUTER
        MOV AX, 04C00
        INT 021
SOURCE
"$build/korven" "$work/loop.asm" "$work/loop.com" >/dev/null
# The same loop with a MOV into the code before the ADD (one more instruction a pass), 20 times
# round the outer loop instead of 200: it writes the byte it finds there, so the code stays as
# it is.
cat >"$work/self.asm" <<'SOURCE'
        MOV DX, 014
OUTER:  MOV CX, 00
INNER:  MOV BYTE PTR [INNER+05], 01
        ADD AX, CX
        LOOP INNER
        DEC DX
        JNZ OUTER
        MOV AX, 04C00
        INT 021
SOURCE
"$build/korven" "$work/self.asm" "$work/self.com" >/dev/null
# MOV DX; then 200 times MOV CX, 65,536 times ADD and LOOP, DEC and JNZ; then MOV AX and INT.
instructions=$((1 + 200 * (1 + 2 * 65536 + 2) + 2))
self_instructions=$((1 + 20 * (1 + 3 * 65536 + 2) + 2))

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  echo "$EPOCHREALTIME - $start" | bc -l
}
for program in loop self; do
  : >"$work/new.$program"
  : >"$work/old.$program"
done
for ((k = 0; k < reps; ++k)); do
  for program in loop self; do
    seconds "$build/korven-run" "$work/$program.com" >>"$work/new.$program"
    if [ -n "$baseline" ]; then seconds "$baseline" "$work/$program.com" >>"$work/old.$program"; fi
  done
done
report() {
  local what=$1 program=$2 count=$3
  local new old
  new=$(median <"$work/new.$program")
  printf '%-18s korven-run %.3f s, %6.1f million instructions/s' "$what" "$new" \
    "$(echo "$count / $new / 1000000" | bc -l)"
  if [ -n "$baseline" ]; then
    old=$(median <"$work/old.$program")
    printf '   baseline %.3f s, %6.1f million/s   %.2f times as fast' "$old" \
      "$(echo "$count / $old / 1000000" | bc -l)" "$(echo "$old / $new" | bc -l)"
  fi
  echo
}
report "ADD and LOOP:" loop "$instructions"
report "storing into code:" self "$self_instructions"
