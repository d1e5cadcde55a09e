#!/usr/bin/env bash
# Times korven-run's 8086 check: a loop of 26 million instructions (200 times 65,536 passes of
# ADD and LOOP), run as an 8086 (each instruction checked before it runs) and with --cpu 386
# (the fast path, where only the instruction count hooks each instruction). Prints the median
# of REPS runs of each, alternately, and their ratio.
#
#   bench/run_strict.sh [BUILD_DIR]      (default: build; needs korven and korven-run built)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$(dirname "$here")/build}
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

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  echo "$EPOCHREALTIME - $start" | bc -l
}
: >"$work/8086"
: >"$work/386"
for ((k = 0; k < reps; ++k)); do
  seconds "$build/korven-run" "$work/loop.com" >>"$work/8086"
  seconds "$build/korven-run" --cpu 386 "$work/loop.com" >>"$work/386"
done
strict=$(median <"$work/8086")
fast=$(median <"$work/386")
printf 'as an 8086: %.3f s   --cpu 386: %.3f s   ratio %.2f\n' "$strict" "$fast" \
  "$(echo "$strict / $fast" | bc -l)"
