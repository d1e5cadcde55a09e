# Helpers for the scripts of the repository, which print one line for each step and keep the
# output of apt, dpkg and the build in log files.
#
# need_groups <group>...: installs every package of the groups in tools/packages.txt that is not
# installed yet, as root or with sudo, with one apt-get call and apt's and dpkg's output in
# $packages_log. Fails, printing the one apt-get command to run as root, when they cannot be
# installed. A script names at once every group that it and the scripts it runs need, so that a
# user without root is told every missing package in one line.
# step <what> <command>...: runs one step with its output in $build_log; on failure it shows the
# end of the log.
# say <text>: one line, under the script's name ($script_name, the file name unless set).
packages_log=${packages_log:-build/packages.log}
build_log=${build_log:-build/build.log}
script_name=${script_name:-$(basename "$0")}
packages_file=$(dirname "${BASH_SOURCE[0]}")/packages.txt

say() { echo "$script_name: $*"; }

# wanted_packages <group>...: the packages of the groups, each once, one a line; NAME/COMMAND
# gives NAME when COMMAND is not on the PATH, and nothing when it is.
wanted_packages() {
  local group line name rest item seen=" "
  for group in "$@"; do
    line=$(grep -E "^$group[[:space:]]" "$packages_file") || {
      say "no group '$group' in $packages_file" >&2
      return 1
    }
    read -r name rest <<<"$line"
    for item in $rest; do
      if [[ $item == */* ]]; then
        command -v "${item#*/}" >/dev/null 2>&1 && continue
        item=${item%%/*}
      fi
      [[ $seen == *" $item "* ]] && continue
      seen+="$item "
      echo "$item"
    done
  done
}

# missing_packages <package>...: prints the ones that are not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

need_groups() {
  local wanted missing
  wanted=$(wanted_packages "$@") || return 1
  # shellcheck disable=SC2086  # one package a word
  mapfile -t missing < <(missing_packages $wanted)
  [ ${#missing[@]} -eq 0 ] && return 0
  local command="apt-get install -y ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      say "missing Debian packages, which need root or sudo (this user has neither). Run as root:  $command"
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
