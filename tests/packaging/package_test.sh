#!/usr/bin/env bash
# The Debian package as a user gets it: cpack makes it from the build, its control fields and files
# are those the programs need, the korven it installs assembles an example it installs, and
# lintian finds no error. Under CI, as root, it is also installed with apt-get and removed again.
# Usage: package_test.sh <build directory> <repository root> <1 when korven-run is built>
set -u
build=$(realpath "$1")
root=$(realpath "$2")
with_runner=$3
. "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
installed=""
trap '[ -n "$installed" ] && dpkg -r korven >/dev/null 2>&1; rm -rf "$scratch"' EXIT

# missing <tool> <package>: skips outside CI, fails under it.
missing() {
  if [ "${KORVEN_CI:-0}" = 1 ]; then
    echo "FAIL: $1 not installed (Debian package $2)"
    exit 1
  fi
  echo "SKIP: $1 not installed (Debian package $2)"
  exit 77
}
command -v cpack >/dev/null || missing cpack cmake
command -v dpkg-deb >/dev/null || missing dpkg-deb dpkg
command -v dpkg-shlibdeps >/dev/null || missing dpkg-shlibdeps dpkg-dev

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >cpack.log 2>&1; then
  cat cpack.log
  echo "FAIL: cpack could not make the package"
  exit 1
fi
deb=$(ls out/korven_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: cpack made no korven_*.deb"; exit 1; }

# The Depends line comes from the programs: the C library always, the emulator's library exactly
# when korven-run is in the package.
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libc6' || fail "Depends lacks libc6: $depends"
if [ "$with_runner" = 1 ]; then
  echo "$depends" | grep -q 'libunicorn2' || fail "Depends lacks libunicorn2: $depends"
else
  echo "$depends" | grep -q 'libunicorn' && fail "Depends names libunicorn without korven-run"
fi

dpkg-deb -x "$deb" unpacked
files=(usr/bin/korven usr/share/man/man1/korven.1.gz usr/bin/korven-dis
  usr/share/man/man1/korven-dis.1.gz usr/share/doc/korven/guide.md
  usr/share/doc/korven/copyright usr/share/doc/korven/examples/hello.asm)
[ "$with_runner" = 1 ] && files+=(usr/bin/korven-run usr/share/man/man1/korven-run.1.gz)
for file in "${files[@]}"; do
  [ -e "unpacked/$file" ] || fail "the package lacks /$file"
done

# Every program but korven (whose command line stays as it always was: its banner carries the
# version) answers --version with its name and the package's version, and each man page's SEE
# ALSO names every other page.
version=$(dpkg-deb -f "$deb" Version)
for program in unpacked/usr/bin/*; do
  name=$(basename "$program")
  [ "$name" = korven ] && continue
  got=$("$program" --version 2>&1) || fail "$name --version failed: $got"
  [ "$got" = "$name $version" ] || fail "$name --version printed '$got', not '$name $version'"
done
for page in unpacked/usr/share/man/man1/*.1.gz; do
  also=$(zcat "$page" | sed -n '/^\.SH SEE ALSO/,/^\.SH/p')
  for other in unpacked/usr/share/man/man1/*.1.gz; do
    [ "$other" = "$page" ] && continue
    name=$(basename "$other" .1.gz)
    grep -qE "^\.BR $name \(1\)" <<<"$also" || fail "$(basename "$page" .gz) does not name $name(1) in SEE ALSO"
  done
done

# The korven it installs, on the example it installs, gives the image of the example.
unpacked/usr/bin/korven unpacked/usr/share/doc/korven/examples/hello.asm hello.com >run.txt 2>&1 ||
  fail "the unpacked korven failed: $(cat run.txt)"
cmp -s hello.com "$root/examples/hello.com" || fail "the unpacked korven gave another image"
# korven-dis gives the image back as source that korven assembles to the same bytes.
unpacked/usr/bin/korven-dis hello.com -o back.asm >dis.txt 2>&1 || fail "the unpacked korven-dis failed: $(cat dis.txt)"
unpacked/usr/bin/korven back.asm back.com >/dev/null 2>&1 && cmp -s back.com hello.com ||
  fail "the unpacked korven-dis wrote source that gives another image"
if [ "$with_runner" = 1 ]; then
  unpacked/usr/bin/korven-run hello.com >hello.txt 2>&1 || fail "the unpacked korven-run failed"
  cmp -s hello.txt "$root/examples/hello.out" || fail "the unpacked korven-run printed: $(cat hello.txt)"
fi

if command -v lintian >/dev/null; then
  lintian "$deb" >lintian.txt 2>&1
  grep -E '^E: ' lintian.txt && fail "lintian reports errors"
elif [ "${KORVEN_CI:-0}" = 1 ]; then
  fail "lintian not installed (Debian package lintian)"
else
  echo "SKIP: lintian not installed (Debian package lintian): the package was not checked"
fi

# Under CI, which runs as root on a machine of its own, the package is installed for real, as the
# README says, with apt-get, which brings the libraries it depends on.
if [ "${KORVEN_CI:-0}" = 1 ] && [ "$(id -u)" = 0 ]; then
  if DEBIAN_FRONTEND=noninteractive apt-get install -y "$(realpath "$deb")" >dpkg.log 2>&1; then
    installed=1
    /usr/bin/korven /usr/share/doc/korven/examples/hello.asm installed.com >/dev/null 2>&1 ||
      fail "the installed korven failed"
    cmp -s installed.com "$root/examples/hello.com" || fail "the installed korven gave another image"
  else
    fail "apt-get install failed: $(tail -5 dpkg.log)"
  fi
fi

finish package
