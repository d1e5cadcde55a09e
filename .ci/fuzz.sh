#!/usr/bin/env bash
# Builds the fuzz target and runs it for a bounded time; any crash, leak, sanitizer report, broken
# invariant, hang or excess of memory fails the run.
#
#   .ci/fuzz.sh [seconds [build directory]]     (default 120 seconds, in build-fuzz)
#
# Besides fuzzing, it first replays fuzz/crashes/, every input that ever broke the assembler (and
# fuzz/crashes/cpu/ and fuzz/crashes/dos/, those that broke the processor and korven-run's DOS
# machine), so a fault that comes back is caught at once. A new finding is left in the build
# directory as findings-*: copy it to the crashes/ of its target and make it a case of the tests
# once it is fixed.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-120}"
build="${2:-$repo/build-fuzz}"

"$repo/fuzz/build.sh" "$build"
cd "$build"
build="$(pwd)"
options=(-timeout=5 -rss_limit_mb=2048 -dict="$repo/fuzz/korven.dict" -artifact_prefix="$build/findings-")

shopt -s nullglob
replay() {
  local target="$1" found=()
  shift
  for input in "$@"; do [ -f "$input" ] && found+=("$input"); done
  if [ "${#found[@]}" -gt 0 ]; then
    ./"$target" "${options[@]}" -runs=1 "${found[@]}"
  fi
}
replay fuzz_assemble "$repo"/fuzz/crashes/*
replay fuzz_cpu "$repo"/fuzz/crashes/cpu/*
replay fuzz_dos "$repo"/fuzz/crashes/dos/*

rm -rf corpus
mkdir corpus
./fuzz_assemble "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 corpus seeds

# korven-list's library, for a quarter of that time, from the corpus the assembler's run grew.
./fuzz_listing "${options[@]}" -max_total_time="$((seconds / 4 + 1))" -print_final_stats=1 corpus

# korven-dis on any bytes, for an eighth of that time: the source it writes gives the bytes back.
rm -rf corpus-dis
mkdir corpus-dis
./fuzz_disassemble "${options[@]}" -max_len=4096 -max_total_time="$((seconds / 8 + 1))" \
  -print_final_stats=1 corpus-dis seeds

# The processor alone on any registers and code, for a sixth of that time.
rm -rf corpus-cpu
mkdir corpus-cpu
./fuzz_cpu -timeout=5 -rss_limit_mb=2048 -artifact_prefix="$build/findings-" \
  -max_total_time="$((seconds / 6 + 1))" -print_final_stats=1 corpus-cpu

# korven-run's whole DOS machine on any image, for a fifth of that time. Its seeds are programs
# that use DOS, each after the two bytes of the target's own (no options, no input): the
# examples, when a korven built by ./test.sh is at hand, and the services probe, when NASM is.
rm -rf corpus-dos seeds-dos
mkdir corpus-dos seeds-dos
korven="${KORVEN:-$repo/build-test/korven}"
if [ -x "$korven" ]; then
  for example in "$repo"/examples/*.asm; do
    name="$(basename "$example" .asm)"
    if "$korven" "$example" "seeds-dos/$name.com" >/dev/null 2>&1; then
      { printf '\0\0'; cat "seeds-dos/$name.com"; } >"seeds-dos/$name"
    fi
    rm -f "seeds-dos/$name.com"
  done
fi
if command -v nasm >/dev/null; then
  nasm -f bin -o seeds-dos/services.com "$repo/tests/run/services.asm"
  { printf '\0\0'; cat seeds-dos/services.com; } >seeds-dos/services
  rm -f seeds-dos/services.com
fi
./fuzz_dos -timeout=5 -rss_limit_mb=2048 -max_len=8192 -dict="$repo/fuzz/dos.dict" \
  -artifact_prefix="$build/findings-" -max_total_time="$((seconds / 5 + 1))" \
  -print_final_stats=1 corpus-dos seeds-dos
