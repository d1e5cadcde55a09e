#!/usr/bin/env bash
# Times korven-run on a loop of 26 million instructions (200 times 65,536 passes of ADD and
# LOOP) and prints the median of REPS runs with the instructions per second. Given a second
# korven-run (one built from an earlier commit, say), it times both alternately in the same run
# and prints their ratio.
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
# MOV DX; then 200 times MOV CX, 65,536 times ADD and LOOP, DEC and JNZ; then MOV AX and INT.
instructions=$((1 + 200 * (1 + 2 * 65536 + 2) + 2))

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  echo "$EPOCHREALTIME - $start" | bc -l
}
: >"$work/new"
: >"$work/old"
for ((k = 0; k < reps; ++k)); do
  seconds "$build/korven-run" "$work/loop.com" >>"$work/new"
  if [ -n "$baseline" ]; then seconds "$baseline" "$work/loop.com" >>"$work/old"; fi
done
new=$(median <"$work/new")
printf 'korven-run: %.3f s, %.1f million instructions/s\n' "$new" \
  "$(echo "$instructions / $new / 1000000" | bc -l)"
if [ -n "$baseline" ]; then
  old=$(median <"$work/old")
  printf 'baseline:   %.3f s, %.1f million instructions/s   korven-run is %.2f times as fast\n' \
    "$old" "$(echo "$instructions / $old / 1000000" | bc -l)" "$(echo "$old / $new" | bc -l)"
fi
