#!/usr/bin/env bash
# A program of the benchmark, some fifty blocks of source and several segments, assembled both
# ways from a file: pass 2 must leave statements out and the last pass must be left out, and
# nothing may change for it.
#   bench.sh BENCH_GEN BOTH_WAYS
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$1" 200000 "$dir/bench.asm"
"$2" --skips "$dir/bench.asm"
