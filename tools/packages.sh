# Helpers for the scripts at the top of the repository, which print one line for each step and
# keep the output of apt, dpkg and the build in log files.
#
# need_packages <package>...: installs the Debian packages that are not installed yet, as root or
# with sudo, with apt's and dpkg's output in $packages_log. Fails, printing the apt-get command to
# run as root, when they cannot be installed.
# step <what> <command>...: runs one step with its output in $build_log; on failure it shows the
# end of the log.
packages_log=${packages_log:-build/packages.log}
build_log=${build_log:-build/build.log}

say() { echo "$(basename "$0"): $*"; }

# missing_packages <package>...: prints the ones that are not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

need_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  local command="apt-get install -y ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      say "missing Debian packages: ${missing[*]}; they are installed as root or with sudo, and"
      say "this user has neither. Run as root:  $command"
      return 1
    fi
    sudo=(sudo)
  fi
  mkdir -p "$(dirname "$packages_log")"
  say "installing ${missing[*]} (log: $packages_log)"
  if ! {
    "${sudo[@]}" apt-get update &&
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  } >>"$packages_log" 2>&1; then
    say "could not install ${missing[*]} (see $packages_log). Run as root:  $command"
    return 1
  fi
}

step() {
  local what=$1
  shift
  mkdir -p "$(dirname "$build_log")"
  say "$what"
  if ! "$@" >>"$build_log" 2>&1; then
    tail -n 30 "$build_log"
    say "$what failed; the whole output is in $build_log"
    return 1
  fi
}
