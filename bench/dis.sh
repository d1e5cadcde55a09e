#!/usr/bin/env bash
# Times korven-dis on images of the largest size a .COM program may have, beside objdump's plain
# reading of the same bytes, and prints a Markdown table: the median wall-clock time of REPS runs
# and the lines of source written.
#
#   bench/dis.sh [BUILD_DIR]      (default: build at the top of the checkout; built when needed)
#
# The images: random bytes (mostly data), all zeros (one long run of code), text (all quoted
# strings), and the 46 KiB of every 8086 opcode with every ModRM byte.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=${1:-$repo/build}
reps=${REPS:-5}
if [[ -z ${EPOCHREALTIME:-} ]]; then
  echo "dis.sh needs bash 5 or later (EPOCHREALTIME)" >&2
  exit 1
fi
[ -x "$build/korven-dis" ] || {
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target korven-dis >/dev/null
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
random.seed(21)
size = 0xFF00
images = {
    "random": bytes(random.getrandbits(8) for _ in range(size)),
    "zeros": bytes(size),
    "text": bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz ,.$\r\n") for _ in range(size)),
    "opcodes": b"".join(bytes([op, modrm, 0x34, 0x12, 0x78, 0x56])
                        for op in range(0, 256, 2) for modrm in range(256))[:size],
}
for name, data in images.items():
    with open(os.path.join(work, name + ".com"), "wb") as f:
        f.write(data)
PY

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  echo "$EPOCHREALTIME - $start" | bc
}

echo "| image (FF00h bytes) | korven-dis | korven-dis --linear | objdump -D | lines |"
echo "|---|---|---|---|---|"
for name in random zeros text opcodes; do
  image="$work/$name.com"
  a=() b=() c=()
  for ((k = 0; k < reps; k++)); do
    a+=("$(timed "$build/korven-dis" "$image" -o "$work/out.asm")")
    b+=("$(timed "$build/korven-dis" --linear "$image" -o "$work/out.asm")")
    c+=("$(timed objdump -D -b binary -m i8086 "$image")")
  done
  "$build/korven-dis" "$image" -o "$work/out.asm"
  printf '| %s | %.3f s | %.3f s | %.3f s | %d |\n' "$name" \
    "$(printf '%s\n' "${a[@]}" | median)" "$(printf '%s\n' "${b[@]}" | median)" \
    "$(printf '%s\n' "${c[@]}" | median)" "$(wc -l <"$work/out.asm")"
done
