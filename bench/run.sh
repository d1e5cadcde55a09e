#!/usr/bin/env bash
# Times korven against the baseline and its peers on generated sources of 10,000, 100,000 and
# 1,000,000 statements, and prints the figures as Markdown tables for the README.
#
#   bench/run.sh [BUILD_DIR]
#
# BUILD_DIR is a CMake build of this checkout (default: build-bench at the top of the checkout);
# it is configured and built here when needed. Settings from the environment:
#   SIZES       statement counts to measure        (default "10000 100000 1000000")
#   REPS        timed runs of each program per size (default 5)
#   PEER_REPS   timed runs of NASM, YASM and fasm at sizes of 1,000,000 and more (default 3)
#   KORVEN      the korven binary to measure        (default BUILD_DIR/korven)
#   KORVEN_LIST the korven-list binary to measure   (default BUILD_DIR/korven-list)
#   INSTRUCTIONS=1  also count korven's and the baseline's instructions at the largest size
#               under callgrind (valgrind), which the machine's load does not change
#   CPU         the processor the timed runs are held to with taskset (default: the last one;
#               "none" lets them move)
#
# All programs run alternately on the same files and on the same processor, so a change in the
# machine's load hits them alike, and none of them pays for moving from one processor's caches to
# another's. A run's time is its wall-clock time; the tables give the median of the runs. Peak
# memory comes from one more run of each under GNU time (%M, in KiB).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=${1:-$repo/build-bench}
sizes=${SIZES:-10000 100000 1000000}
reps=${REPS:-5}
peer_reps=${PEER_REPS:-3}

if [[ -z ${EPOCHREALTIME:-} ]]; then
  echo "run.sh needs bash 5 or later (EPOCHREALTIME)" >&2
  exit 1
fi
gnu_time=/usr/bin/time
if ! "$gnu_time" -f %M true >/dev/null 2>&1; then
  echo "run.sh needs GNU time at $gnu_time (Debian package time)" >&2
  exit 1
fi

# ---- build ----
# The whole project when it configures (korven and the bench tools); otherwise only the bench
# tools, so the baseline and the peers can still be measured.
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build"
log=$build/bench-build.log
# A build directory that exists is used as it is configured; a new one is an optimised build.
configure=(cmake -S "$repo" -B "$build")
[[ -f $build/CMakeCache.txt ]] || configure+=(-DCMAKE_BUILD_TYPE=Release -DKORVEN_TESTS=OFF)
if "${configure[@]}" >"$log" 2>&1 &&
   cmake --build "$build" -j "$jobs" --target bench_gen bench_baseline >>"$log" 2>&1; then
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  [[ $type == Release ]] || echo "note: $(basename "$build") is a '$type' build, not Release" >&2
  tools=$build/bench
  cmake --build "$build" -j "$jobs" --target korven >>"$log" 2>&1 ||
    echo "note: korven did not build (see bench-build.log in the build directory); measuring without it" >&2
  cmake --build "$build" -j "$jobs" --target korven-list >>"$log" 2>&1 ||
    echo "note: korven-list did not build (see bench-build.log); measuring without it" >&2
else
  echo "note: the project does not configure (see bench-build.log); building the bench tools alone" >&2
  tools=$build/bench-only
  cmake -S "$here" -B "$tools" -DCMAKE_BUILD_TYPE=Release >>"$log" 2>&1
  cmake --build "$tools" -j "$jobs" >>"$log" 2>&1
fi
gen=$tools/bench_gen
baseline=$tools/bench_baseline
korven=${KORVEN:-$build/korven}
[[ -x $korven ]] || korven=
korven_list=${KORVEN_LIST:-$build/korven-list}
[[ -x $korven_list && -n $korven ]] || korven_list=
data=$build/bench-data
mkdir -p "$data"

# ---- programs ----
# Each entry: a name for the tables, and how to run it on the files of one size ($1 = the stem).
programs=()
[[ -n $korven ]] && programs+=(korven)
# korven-list writing the image only, and the image with its listing and map.
[[ -n $korven_list ]] && programs+=(list-o list-lmo)
programs+=(baseline)
command -v nasm >/dev/null && programs+=(NASM)
command -v yasm >/dev/null && programs+=(YASM)
command -v fasm >/dev/null && programs+=(fasm)

command_of() {  # name stem: sets cmd to the command line
  case $1 in
  korven) cmd=("$korven" "$2.asm" "$2.com") ;;
  list-o) cmd=("$korven_list" -o "$2.list.com" "$2.asm") ;;
  list-lmo) cmd=("$korven_list" -l "$2.list.lst" -m "$2.list.map" -o "$2.list.com" "$2.asm") ;;
  baseline) cmd=("$baseline" "$2.asm" "$2.base") ;;
  NASM) cmd=(nasm -f bin "$2.nasm" -o "$2.nasm.bin") ;;
  YASM) cmd=(yasm -f bin "$2.nasm" -o "$2.yasm.bin") ;;
  # fasm's default workspace is too small for the large files; the limit only reserves.
  fasm) cmd=(fasm -m 1048576 "$2.fasm" "$2.fasm.bin") ;;
  esac
}

grouped() { echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The processor the timed runs are held to, when taskset is there.
pin=()
cpu=${CPU:-$(($(nproc 2>/dev/null || echo 1) - 1))}
if [[ $cpu != none ]] && command -v taskset >/dev/null && taskset -c "$cpu" true 2>/dev/null; then
  pin=(taskset -c "$cpu")
fi

declare -A time_ms rss_kib
failed=0
revision=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "## Benchmark: korven $revision, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //')"
echo
for n in $sizes; do
  stem=$data/s$n
  stats=$("$gen" --stats "$n" "$stem.asm" 2>&1)
  "$gen" --syntax nasm "$n" "$stem.nasm"
  "$gen" --syntax fasm "$n" "$stem.fasm"
  read -r _ statements _ instructions _ labels _ datas _ segments _ lines _ image <<<"$stats"
  echo "- $n statements: $lines lines, $(($(stat -c %s "$stem.asm") / 1024)) KiB of source," \
    "$labels labels, $datas data definitions, $segments segments of up to 64 KiB; korven image $image bytes"

  # Check every program once: it must assemble the file, and korven and NASM must agree with the
  # generator on what the file holds.
  for p in "${programs[@]}"; do
    command_of "$p" "$stem"
    if ! "${cmd[@]}" >"$stem.$p.out" 2>"$stem.$p.err"; then
      echo "  - $p FAILED on $n statements: $(head -c 300 "$stem.$p.err")"
      failed=1
    fi
  done
  if [[ -n $korven ]]; then
    diagnostics=$(grep -c -E '^(error|warning):' "$stem.korven.err" || true)
    if [[ -f $stem.com && $(stat -c %s "$stem.com") -eq $image && $diagnostics -eq 0 ]]; then
      echo "  - korven wrote $(basename "$stem").com: $image bytes, as the generator laid them out, no diagnostics"
    else
      echo "  - korven's output is WRONG: $( [[ -f $stem.com ]] && stat -c %s "$stem.com" || echo no) bytes" \
        "(expected $image), $diagnostics diagnostics, first: $(grep -m1 -E '^(error|warning):' "$stem.korven.err" || true)"
      failed=1
    fi
  else
    echo "  - korven not built: skipped"
  fi
  if [[ -n $korven_list ]]; then
    if cmp -s "$stem.list.com" "$stem.com" && [[ ! -s $stem.list-lmo.err && -s $stem.list.lst && -s $stem.list.map ]]; then
      echo "  - korven-list wrote korven's image, a listing of $(wc -l <"$stem.list.lst") lines and a map, no diagnostics"
    else
      echo "  - korven-list's output is WRONG: $(head -c 300 "$stem.list-lmo.err")"
      failed=1
    fi
  fi
  if [[ " ${programs[*]} " == *" NASM "* ]]; then
    nasm -f bin "$stem.nasm" -o "$stem.nasm.bin" -l "$stem.lst" 2>"$stem.nasm.err" || true
    # a listing line with an address and bytes is one instruction or data definition
    listed=$(awk 'length($2) == 8 && $2 ~ /^[0-9A-F]+$/ && NF >= 3 { print $1 }' "$stem.lst" | uniq | wc -l)
    if [[ $listed -eq $((instructions + datas)) && ! -s $stem.nasm.err ]]; then
      echo "  - NASM: no messages, $listed instructions and data definitions, as generated"
    else
      echo "  - NASM: $listed instructions and data definitions listed, $((instructions + datas)) generated;" \
        "messages: $(head -c 300 "$stem.nasm.err")"
      failed=1
    fi
    rm -f "$stem.lst"
  fi

  # Timed runs, the programs taking turns; the slow peers run fewer times on the large files.
  for ((r = 1; r <= reps; r++)); do
    for p in "${programs[@]}"; do
      if ((n >= 1000000 && r > peer_reps)) && [[ $p == NASM || $p == YASM || $p == fasm ]]; then
        continue
      fi
      command_of "$p" "$stem"
      t0=$EPOCHREALTIME
      "${pin[@]}" "${cmd[@]}" >/dev/null 2>&1 || true
      t1=$EPOCHREALTIME
      echo "$t0 $t1" | awk '{ printf "%.3f\n", ($2 - $1) * 1000 }' >>"$stem.$p.times"
    done
  done
  for p in "${programs[@]}"; do
    time_ms[$p,$n]=$(median <"$stem.$p.times")
    rm -f "$stem.$p.times"
    command_of "$p" "$stem"
    "$gnu_time" -f %M -o "$stem.$p.rss" "${cmd[@]}" >/dev/null 2>&1 || true
    rss_kib[$p,$n]=$(tail -n 1 "$stem.$p.rss")
  done
done

# ---- tables ----
fmt_ms() { awk -v t="$1" 'BEGIN { printf (t < 10 ? "%.2f" : (t < 100 ? "%.1f" : "%.0f")), t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (a / b < 10 ? "%.2f" : "%.1f"), a / b }'; }

echo
header="| statements |"
rule="|---:|"
for p in "${programs[@]}"; do
  header+=" $p ms |"
  rule+="---:|"
done
if [[ -n $korven ]]; then
  header+=" korven / baseline |"
  rule+="---:|"
  for p in NASM YASM fasm; do
    [[ " ${programs[*]} " == *" $p "* ]] || continue
    header+=" $p / korven |"
    rule+="---:|"
  done
  header+=" korven ns per statement |"
  rule+="---:|"
fi
echo "Median wall-clock time (ms) of $reps runs ($peer_reps for the peers at 1,000,000)${pin:+, on processor $cpu}; a ratio"
echo "peer / korven is how many times faster korven is; korven / baseline should be at most 1.0."
echo
echo "$header"
echo "$rule"
for n in $sizes; do
  row="| $(grouped "$n") |"
  for p in "${programs[@]}"; do row+=" $(fmt_ms "${time_ms[$p,$n]}") |"; done
  if [[ -n $korven ]]; then
    row+=" $(ratio "${time_ms[korven,$n]}" "${time_ms[baseline,$n]}") |"
    for p in NASM YASM fasm; do
      [[ " ${programs[*]} " == *" $p "* ]] || continue
      row+=" $(ratio "${time_ms[$p,$n]}" "${time_ms[korven,$n]}") |"
    done
    row+=" $(awk -v t="${time_ms[korven,$n]}" -v n="$n" 'BEGIN { printf "%.0f", t * 1e6 / n }') |"
  fi
  echo "$row"
done

echo
echo "Peak resident memory (MiB, GNU time):"
echo
header="| statements |"
rule="|---:|"
for p in "${programs[@]}"; do
  header+=" $p |"
  rule+="---:|"
done
echo "$header"
echo "$rule"
for n in $sizes; do
  row="| $(grouped "$n") |"
  for p in "${programs[@]}"; do
    row+=" $(awk -v k="${rss_kib[$p,$n]}" 'BEGIN { printf "%.1f", k / 1024 }') |"
  done
  echo "$row"
done

if [[ -n $korven_list ]]; then
  echo
  echo "korven-list against korven (median times; targets: at most 1.1 with -o, 1.5 with -l -m -o):"
  echo
  echo "| statements | korven-list -o / korven | korven-list -l -m -o / korven | korven-list -l -m -o peak MiB |"
  echo "|---:|---:|---:|---:|"
  for n in $sizes; do
    echo "| $(grouped "$n") | $(ratio "${time_ms[list-o,$n]}" "${time_ms[korven,$n]}") |" \
      "$(ratio "${time_ms[list-lmo,$n]}" "${time_ms[korven,$n]}") |" \
      "$(awk -v k="${rss_kib[list-lmo,$n]}" 'BEGIN { printf "%.1f", k / 1024 }') |"
  done
fi

if [[ -n $korven && " $sizes " == *" 100000 "* && " $sizes " == *" 1000000 "* ]]; then
  echo
  awk -v a="${time_ms[korven,100000]}" -v b="${time_ms[korven,1000000]}" 'BEGIN {
    printf "korven per statement at 1,000,000 against 100,000: %+.1f%% (target within 10%%)\n",
           (b / 10 / a - 1) * 100 }'
fi
# Instructions counted by callgrind do not depend on the machine's load, as wall-clock times do:
# korven against the baseline at the largest size, when asked for (INSTRUCTIONS=1).
if [[ ${INSTRUCTIONS:-0} == 1 && -n $korven ]]; then
  last=${sizes##* }
  if command -v valgrind >/dev/null; then
    count() {  # name stem: prints the instructions the program ran
      command_of "$1" "$2"
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "${cmd[@]}" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    }
    k=$(count korven "$data/s$last")
    b=$(count baseline "$data/s$last")
    echo
    echo "Instructions at $(grouped "$last") statements (callgrind): korven $(grouped "$k")," \
      "baseline $(grouped "$b"), korven / baseline $(awk -v a="$k" -v b="$b" 'BEGIN { printf "%.3f", a / b }')"
  else
    echo
    echo "note: valgrind is not installed: no instruction counts"
  fi
fi
echo
echo "Versions: $(nasm -v 2>/dev/null | head -n 1 || true); $(yasm --version 2>/dev/null | head -n 1 || true);" \
  "$(fasm 2>/dev/null | head -n 1 || true)"
exit "$failed"
