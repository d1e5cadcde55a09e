#!/usr/bin/env bash
# Builds the fuzz target and runs it for a bounded time; any crash, leak, sanitizer report, broken
# invariant, hang or excess of memory fails the run.
#
#   .ci/fuzz.sh [seconds [build directory]]     (default 120 seconds, in build-fuzz)
#
# Besides fuzzing, it first replays fuzz/crashes/, every input that ever broke the assembler, so
# a fault that comes back is caught at once. A new finding is left in the build directory as
# findings-*: copy it to fuzz/crashes/ and make it a case of the tests once it is fixed.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-120}"
build="${2:-$repo/build-fuzz}"

"$repo/fuzz/build.sh" "$build"
cd "$build"
build="$(pwd)"
options=(-timeout=5 -rss_limit_mb=2048 -dict="$repo/fuzz/korven.dict" -artifact_prefix="$build/findings-")

shopt -s nullglob
crashes=("$repo"/fuzz/crashes/*)
if [ "${#crashes[@]}" -gt 0 ]; then
  ./fuzz_assemble "${options[@]}" -runs=1 "${crashes[@]}"
fi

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
