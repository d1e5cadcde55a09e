#!/usr/bin/env bash
# Runs two builds of korven-list side by side on the same sources and compares everything they
# write: the listing, the map, the image, the diagnostics, the -v line and the exit status. Used to
# show that a change to korven-list's speed or memory left its results as they were.
#
#   bench/list_side_by_side.sh OLD_KORVEN_LIST NEW_KORVEN_LIST SOURCE...
#
# OLD_KORVEN_LIST is typically built from main (git worktree add, cmake, build korven-list).
# Prints one line per source and exits 1 when any result differs.
set -u
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for source in "$@"; do
  name=$(basename "$source")
  for side in old new; do
    mkdir -p "$work/$side"
    cp "$source" "$work/$side/$name"
    prog=$old
    [[ $side == new ]] && prog=$new
    (cd "$work/$side" && "$prog" -v -l out.lst -m out.map -o out.com "$name" >out.txt 2>err.txt
     echo $? >status.txt)
  done
  differ=()
  for f in out.lst out.map out.com out.txt err.txt status.txt; do
    if [[ -e $work/old/$f || -e $work/new/$f ]]; then
      cmp -s "$work/old/$f" "$work/new/$f" || differ+=("$f")
    fi
  done
  if ((${#differ[@]})); then
    echo "DIFFERENT $source: ${differ[*]}"
    failed=1
  else
    echo "same      $source ($(wc -l <"$work/new/out.lst") listing lines, exit $(cat "$work/new/status.txt"))"
  fi
  rm -rf "$work/old" "$work/new"
done
exit "$failed"
