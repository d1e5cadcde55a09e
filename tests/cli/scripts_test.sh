#!/usr/bin/env bash
# The scripts at the top as a newcomer meets them, with apt-get, sudo, id and dpkg-query replaced
# by stand-ins that record their calls: packages are installed as root or with sudo, with apt's
# output in the log and one line on the terminal; without root and sudo nothing is run, the exact
# apt-get command is printed and the script stops. Each script names every package it lacks in
# that one command, not one group at a time.
# Usage: scripts_test.sh <repository root>
set -u
root=$(realpath "$1")
. "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

# A PATH of the few tools the scripts use, and the stand-ins.
mkdir bin
for tool in bash sh dirname basename grep mkdir cat tail env; do
  ln -s "$(command -v $tool)" bin/$tool
done
cat >bin/id <<'STAND_IN'
#!/bin/sh
echo "${FAKE_UID:-1000}"
STAND_IN
cat >bin/dpkg-query <<'STAND_IN'
#!/bin/sh
exit 1
STAND_IN
cat >bin/apt-get <<'STAND_IN'
#!/bin/sh
echo "apt-get $*" >>"$CALLS"
echo "Reading package lists... Done"
echo "Setting up something ..."
exit "${FAKE_APT_STATUS:-0}"
STAND_IN
cat >sudo.stand-in <<'STAND_IN'
#!/bin/sh
echo "sudo $*" >>"$CALLS"
exec "$@"
STAND_IN
chmod +x bin/* sudo.stand-in
export CALLS=$scratch/calls.txt

# need <uid> <with sudo> <apt status> <groups>...: need_groups in a fresh shell; its output in
# out.txt, its status in $status, the calls in calls.txt and the log in packages.log.
need() {
  local uid=$1 with_sudo=$2 apt=$3
  shift 3
  rm -f bin/sudo calls.txt packages.log
  touch calls.txt
  [ "$with_sudo" = 1 ] && cp sudo.stand-in bin/sudo
  FAKE_UID=$uid FAKE_APT_STATUS=$apt PATH="$scratch/bin" packages_log="$scratch/packages.log" \
    bash -c 'source "$1"; shift; need_groups "$@"' setup.sh "$root/tools/packages.sh" "$@" \
    >out.txt 2>&1
  status=$?
}

need 1000 0 0 build
[ "$status" != 0 ] || fail "without root and sudo: need_groups succeeded"
grep -qF 'Run as root:  apt-get install -y cmake ninja-build g++' out.txt ||
  fail "without root and sudo: no apt-get command in: $(cat out.txt)"
[ -s calls.txt ] && fail "without root and sudo: ran $(cat calls.txt)"

for who in root sudo; do
  if [ $who = root ]; then need 0 0 0 build; else need 1000 1 0 build; fi
  [ "$status" = 0 ] || fail "as $who: need_groups failed: $(cat out.txt)"
  [ "$(cat out.txt)" = "setup.sh: installing cmake ninja-build g++ (log: $scratch/packages.log)" ] ||
    fail "as $who: printed $(cat out.txt)"
  grep -q 'Setting up' packages.log || fail "as $who: apt's output is not in the log"
  [ "$(grep -c '^apt-get install' calls.txt)" = 1 ] || fail "as $who: apt-get install was not run once"
  grep -q 'apt-get install -y cmake ninja-build g++' calls.txt || fail "as $who: apt-get install was not run"
  if [ $who = sudo ]; then
    grep -q '^sudo ' calls.txt || fail "without root: apt-get was not run through sudo"
  else
    grep -q '^sudo ' calls.txt && fail "as root: sudo was used"
  fi
done

need 0 0 100 build
[ "$status" != 0 ] || fail "a failed apt-get: need_groups succeeded"
grep -qF 'could not install cmake ninja-build g++' out.txt &&
  grep -qF 'apt-get install -y cmake ninja-build g++' out.txt ||
  fail "a failed apt-get printed: $(cat out.txt)"

# The scripts themselves stop before building, with the one command that installs everything they
# lack: the compiler, and for the tests also the reference tools, the editors and node, each of
# which once came in a later round.
check_script() {
  local script=$1
  shift
  rm -f bin/sudo calls.txt
  touch calls.txt
  FAKE_UID=1000 PATH="$scratch/bin" bash "$root/$script" >out.txt 2>&1
  status=$?
  [ "$status" != 0 ] || fail "$script without root and sudo succeeded"
  [ "$(grep -c 'apt-get install' out.txt)" = 1 ] ||
    fail "$script without root and sudo did not print one apt-get line: $(cat out.txt)"
  local line package
  line=$(grep -o 'Run as root:  apt-get install -y .*' out.txt)
  for package in cmake ninja-build g++ "$@"; do
    [[ " $line " == *" $package "* ]] || fail "$script: $package is not in: $line"
  done
  grep -q 'sudo: command not found' out.txt && fail "$script ran sudo"
  [ -s calls.txt ] && fail "$script without root and sudo ran $(cat calls.txt)"
}
check_script build.sh
check_script test.sh libgtest-dev nasm dosbox lintian vim emacs-nox nodejs npm
check_script web/build.sh emscripten nodejs npm

# With every package installed, build.sh fails when the build left no korven-run, which the
# README's next command runs. It runs on a copy of the scripts, with a cmake that builds nothing
# or only korven-run.
mkdir -p tree/tools
cp "$root/build.sh" tree/
cp "$root/tools/packages.sh" "$root/tools/packages.txt" tree/tools/
cat >bin/dpkg-query <<'STAND_IN'
#!/bin/sh
printf 'install ok installed'
STAND_IN
cat >bin/cmake <<'STAND_IN'
#!/bin/sh
[ -n "$FAKE_RUNNER" ] && [ "$1" = --build ] && : >"$2/korven-run" && chmod +x "$2/korven-run"
exit 0
STAND_IN
chmod +x bin/dpkg-query bin/cmake
ln -s "$(command -v chmod)" bin/chmod
FAKE_UID=1000 PATH="$scratch/bin" bash tree/build.sh >out.txt 2>&1 &&
  fail "build.sh without korven-run succeeded: $(cat out.txt)"
grep -q 'korven-run was not built' out.txt || fail "build.sh without korven-run printed: $(cat out.txt)"
FAKE_RUNNER=1 FAKE_UID=1000 PATH="$scratch/bin" bash tree/build.sh >out.txt 2>&1 ||
  fail "build.sh with korven-run failed: $(cat out.txt)"

finish "script"
