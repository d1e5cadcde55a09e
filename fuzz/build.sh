#!/usr/bin/env bash
# Builds the fuzz targets and the seed corpus.
#
#   fuzz/build.sh [build directory]     (default: build-fuzz at the top of the repository)
#
# The target links the core's sources directly, all of them built with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer. The seeds are every case source of the case files, each example
# program and the case files whole; they go to <build directory>/seeds.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$repo/build-fuzz}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
cxx="${CXX_FUZZ:-clang++}"

# The core's sources, as the top-level CMakeLists.txt lists them for the library.
mapfile -t sources < <(sed -n '/^add_library(korven_core/,/^)/p' "$repo/CMakeLists.txt" |
  grep -o '[A-Za-z0-9_/]*\.cpp')
if [ "${#sources[@]}" -eq 0 ]; then
  echo "fuzz/build.sh: no core sources found in CMakeLists.txt" >&2
  exit 1
fi

flags=(-std=c++20 -g -O1 -Wall -Wextra -Wshadow -Werror
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
  -I "$repo")
(cd "$repo" && "$cxx" "${flags[@]}" "${sources[@]}" fuzz/fuzz_assemble.cpp -o "$out/fuzz_assemble")
# korven-list's library over the same core.
mapfile -t listing < <(sed -n '/^add_library(korven_listing/,/)/p' "$repo/CMakeLists.txt" |
  grep -o '[A-Za-z0-9_/]*\.cpp')
(cd "$repo" && "$cxx" "${flags[@]}" "${sources[@]}" "${listing[@]}" fuzz/fuzz_listing.cpp \
  -o "$out/fuzz_listing")

# The machine's processor on arbitrary code (the C++ standard library only).
(cd "$repo" && "$cxx" "${flags[@]}" machine/cpu.cpp fuzz/fuzz_cpu.cpp -o "$out/fuzz_cpu")

# korven-run's DOS machine on any image, over the processor and the decoder of its trace.
(cd "$repo" && "$cxx" "${flags[@]}" machine/cpu.cpp dis/decoder.cpp tools/run/dos_machine.cpp \
  tools/run/dos_files.cpp tools/run/memory_blocks.cpp tools/run/tracer.cpp fuzz/fuzz_dos.cpp \
  -o "$out/fuzz_dos")

# korven-dis over the same core, with the decoder.
(cd "$repo" && "$cxx" "${flags[@]}" "${sources[@]}" dis/decoder.cpp tools/dis/disassembler.cpp \
  fuzz/fuzz_disassemble.cpp -o "$out/fuzz_disassemble")

# Seeds: each case's source (its lines indented by two blanks, with the case runner's escapes for
# CR, LF, tab, backslash and \xHH written as bytes), then the examples and the case files whole.
seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
for cases in "$repo"/tests/cases/*.cases; do
  [ -e "$cases" ] || continue
  base="$(basename "$cases" .cases)"
  cp "$cases" "$seeds/$base.whole"
  perl -e '
    my ($cases, $dir, $base) = @ARGV;
    my ($n, $src) = (0, "");
    my %byte = (r => "\r", n => "\n", t => "\t", "\\" => "\\");
    sub flush { if ($n) { open(my $f, ">:raw", "$dir/$base.$n") or die; print $f $src; close $f } }
    open(my $in, "<", $cases) or die;
    while (my $text = <$in>) {
      chomp $text;
      if ($text =~ /^case /) { flush(); $n++; $src = ""; next }
      next unless $n && $text =~ s/^  //;
      my ($s, $feed) = ("", 1);
      for (my $k = 0; $k < length $text; $k++) {
        my $c = substr($text, $k, 1);
        if ($c ne "\\") { $s .= $c; next }
        if ($k + 1 == length $text) { $feed = 0; last }
        my $e = substr($text, ++$k, 1);
        if ($e eq "x") { $s .= chr(hex(substr($text, $k + 1, 2))); $k += 2 }
        else { $s .= $byte{$e} // $e }
      }
      $src .= $s . ($feed ? "\n" : "");
    }
    flush();' "$cases" "$seeds" "$base"
done
for example in "$repo"/examples/*.asm; do
  [ -e "$example" ] && cp "$example" "$seeds/$(basename "$example")"
done
echo "fuzz/build.sh: $out/fuzz_assemble, $(ls "$seeds" | wc -l) seeds in $seeds"
