#!/usr/bin/env bash
# The README's commands as a newcomer meets them, on a pristine Debian 12 (minbase, git only,
# Debian's own node): run as root by .ci/run on every submission.
#   1. As a user with neither root nor sudo, build.sh, test.sh and web/build.sh each stop with one
#      "apt-get install ..." line that names only packages the archive has and the root lacks.
#   2. As root, the README's two commands, read from its first sh block so that they cannot
#      drift, pass with every test's tool required (KORVEN_CI=1); each script installs in one
#      round, only packages its user line named, and leaves none of them missing. Then
#      build/korven-run runs the image, build.sh finds nothing to rebuild after test.sh, and no
#      test has left a file in the tree.
#   3. The same user runs build.sh again, now that root has installed what it asked for, and it
#      builds; korven-list writes korven's image.
#   4. The Debian package (cpack, in build/) installs on another pristine root with the README's
#      apt-get line, which brings what it depends on; the installed korven, korven-list and
#      korven-run work on the installed example.
# The commit under test is HEAD of this repository, cloned from a bundle. The roots use the Debian
# archive this machine's apt is configured with; the bare root is kept as a tarball in the cache
# (KORVEN_PRISTINE_CACHE, default /var/cache/korven-pristine) with the downloaded .deb files, so
# that a run downloads nothing twice. test.sh's npm ci reaches the npm registry, through the
# proxy and certificates this machine's environment names, if any.
#   .ci/pristine.sh        (as root)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${KORVEN_PRISTINE_CACHE:-/var/cache/korven-pristine}
suite=bookworm
user=newcomer
started=$SECONDS

say() { echo "pristine.sh: $*"; }
die() {
  say "FAIL: $*"
  exit 1
}
[ "$(id -u)" = 0 ] || die "debootstrap and chroot need root"
command -v debootstrap >/dev/null || die "debootstrap is not installed"

# The Debian archive of this machine's apt: the entries for the suite and its updates and
# security suites, from one-line .list files and deb822 .sources files alike, as one-line entries.
apt_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -E 's/#.*//; s/\[[^]]*\]//' "$file" | awk '$1 == "deb" { print $2, $3, substr($0, index($0, $4)) }'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'function flush() { if (types ~ /(^| )deb( |$)/ && enabled != "no")
                              for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], s[j], comps
                            types = ""; enabled = ""; comps = ""; nu = 0; ns = 0 }
         /^[[:space:]]*#/ { next }
         /^[[:space:]]*$/ { flush(); next }
         { key = tolower($1); sub(/:$/, "", key); $1 = "" ; sub(/^ /, "") }
         key == "types" { types = $0 } key == "enabled" { enabled = tolower($0) }
         key == "components" { comps = $0 }
         key == "uris" { nu = split($0, u, " ") } key == "suites" { ns = split($0, s, " ") }
         END { flush() }' "$file"
  done
}
sources=$(apt_sources | awk -v suite="$suite" '$2 == suite || $2 == suite "-updates" || $2 == suite "-security"' |
  sed -E 's/[[:space:]]+$//' | sort -u)
mirror=$(awk -v suite="$suite" '$2 == suite { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || die "this machine's apt has no entry for Debian $suite"

mkdir -p "$cache/archives/partial"
tarball=$cache/$suite-minbase.tar
# A bare root a week old is made again, so that the trial follows the archive's updates.
if [ ! -f "$tarball" ] || [ "$(cat "$tarball.mirror" 2>/dev/null)" != "$mirror" ] ||
  [ -n "$(find "$tarball" -mtime +7)" ]; then
  say "making a bare $suite root from $mirror"
  fresh=$(mktemp -d /var/tmp/korven-debootstrap.XXXXXX)
  if ! debootstrap --variant=minbase "$suite" "$fresh/root" "$mirror" >"$fresh/log" 2>&1; then
    tail -n 20 "$fresh/log"
    rm -rf --one-file-system "$fresh"
    die "debootstrap failed"
  fi
  tar -C "$fresh/root" -cf "$tarball.new" .
  mv "$tarball.new" "$tarball"
  echo "$mirror" >"$tarball.mirror"
  rm -rf --one-file-system "$fresh"
fi

work=$(mktemp -d /var/tmp/korven-pristine.XXXXXX)
mounts=()
# The roots are removed only once nothing is mounted in them any more.
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${mounts[i]}" 2>/dev/null || umount -R -l "${mounts[i]}" 2>/dev/null || true
  done
  if grep -qF " $work/" /proc/mounts; then
    say "left $work in place: something is still mounted in it"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

# What the environment needs to reach the network (a proxy, its certificates) goes into the roots.
passed=()
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY npm_config_registry; do
  [ -n "${!name:-}" ] && passed+=("$name=${!name}")
done

# new_root NAME: a fresh root from the tarball, with /proc and /dev, the archive's sources and the
# shared download cache.
new_root() {
  local root=$work/$1
  mkdir "$root"
  tar -C "$root" -xf "$tarball"
  sed 's/^/deb /' <<<"$sources" >"$root/etc/apt/sources.list"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
    mkdir -p "$root/etc/korven-pristine"
    cp "$NODE_EXTRA_CA_CERTS" "$root/etc/korven-pristine/extra-ca.crt"
  fi
  mount -t proc proc "$root/proc" && mounts+=("$root/proc")
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounts+=("$root/dev")
  mount --bind "$cache/archives" "$root/var/cache/apt/archives" &&
    mounts+=("$root/var/cache/apt/archives")
}

# inside ROOT WHO DIR COMMAND: runs COMMAND with bash in DIR of ROOT, as root or as the user, in a
# clean environment. KORVEN_CI=1 in it makes a test whose tool test.sh failed to install fail
# instead of skipping.
inside() {
  local root=$work/$1 who=$2 dir=$3
  shift 3
  local home=/root
  [ "$who" = root ] || home=/home/$who
  local env=(env -i "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" "HOME=$home"
    "USER=$who" "LOGNAME=$who" "LANG=C.UTF-8" "TERM=dumb" "KORVEN_CI=1" "${passed[@]}")
  [ -f "$root/etc/korven-pristine/extra-ca.crt" ] &&
    env+=("NODE_EXTRA_CA_CERTS=/etc/korven-pristine/extra-ca.crt")
  chroot --userspec="$who:$who" "$root" "${env[@]}" bash -c "cd \"\$0\" && $*" "$dir"
}

# installed ROOT PACKAGE...: prints those of the packages that are installed in ROOT.
installed() {
  local root=$1 package
  shift
  for package in "$@"; do
    inside "$root" root / "dpkg-query -W -f='\${Status}' $package 2>/dev/null" | grep -q 'install ok installed' &&
      echo "$package"
  done
  return 0
}

lap=$SECONDS
timed() { # timed WHAT: the seconds since the last lap
  say "$1 ($((SECONDS - lap)) s)"
  lap=$SECONDS
}

new_root trial
inside trial root / 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git >/dev/null' ||
  die "could not install git"
chroot "$work/trial" useradd --create-home --shell /bin/bash "$user"
git -C "$repo" bundle create "$work/trial/tmp/korven.bundle" HEAD 2>/dev/null
for who in root "$user"; do
  home=/root
  [ "$who" = root ] || home=/home/$who
  inside trial "$who" "$home" 'git -c advice.detachedHead=false clone -q /tmp/korven.bundle korven' ||
    die "git clone as $who failed"
done
timed "a pristine root with git, the commit cloned for root and for $user"

# 1. The user without root or sudo: one line of packages for each script, and nothing else done.
declare -A asked
for script in build.sh test.sh web/build.sh; do
  status=0
  inside trial "$user" "/home/$user/korven" "./$script" >"$work/user.out" 2>&1 || status=$?
  [ "$status" != 0 ] || die "$script as $user, without root, succeeded"
  lines=$(grep -c 'apt-get install' "$work/user.out" || true)
  [ "$lines" = 1 ] || { cat "$work/user.out"; die "$script as $user printed $lines apt-get lines, not 1"; }
  packages=$(grep -o 'apt-get install -y .*' "$work/user.out" | sed 's/^apt-get install -y //')
  [ -n "$packages" ] || die "$script as $user named no package"
  # shellcheck disable=SC2086
  there=$(installed trial $packages)
  [ -z "$there" ] || die "$script asks for installed packages: $there"
  # shellcheck disable=SC2086
  inside trial root / "apt-cache show $packages" >/dev/null 2>&1 || die "$script asks for packages the archive lacks: $packages"
  asked[$script]=" $packages "
  say "$script as $user: $(tail -n 1 "$work/user.out")"
done
timed "the scripts without root"

# 2. As root, the README's two commands as the README writes them.
# sh_block N: the lines of the README's Nth sh block.
readme=$work/trial/root/korven/README.md
sh_block() {
  awk -v n="$1" '/^```sh$/ { inside = ++k == n; next } /^```/ { inside = 0 } inside' "$readme"
}
mapfile -t commands < <(sh_block 1)
[ "${#commands[@]}" = 2 ] || die "the README's first sh block has ${#commands[@]} commands, not 2"
for command in "${commands[@]}"; do
  say "as root: $command"
  status=0
  inside trial root /root/korven "$command" 2>&1 | tee "$work/root.out" || status=$?
  [ "$status" = 0 ] || die "as root, '$command' failed (exit $status)"
  timed "'$command' passed"
  script=${command%% *}
  script=${script#./}
  rounds=$(grep ': installing .* (log: ' "$work/root.out" | grep -v "npm packages" || true)
  [ "$(grep -c . <<<"$rounds")" -le 1 ] || die "$script installed packages in more than one round: $rounds"
  for package in $(sed -n 's/^[^ ]*: installing \(.*\) (log: .*/\1/p' <<<"$rounds"); do
    [[ ${asked[$script]} == *" $package "* ]] || die "$script as root installed $package, which it did not name to $user"
  done
  # shellcheck disable=SC2086
  [ "$(installed trial ${asked[$script]} | wc -l)" = "$(wc -w <<<"${asked[$script]}")" ] ||
    die "after $script, some of what it named to $user is still missing"
done
# The README's next block runs the image and assembles it again with korven-list.
mapfile -t commands < <(sh_block 2)
[ "${commands[0]:-}" = "build/korven-run hello.com" ] || die "the README's second sh block does not run hello.com"
for command in "${commands[@]}"; do
  inside trial root /root/korven "$command" >"$work/next.out" 2>&1 || die "as root, '$command' failed: $(cat "$work/next.out")"
  [[ $command == *korven-run* ]] && cp "$work/next.out" "$work/hello.txt"
done
cmp -s "$work/hello.txt" "$work/trial/root/korven/examples/hello.out" ||
  die "build/korven-run hello.com printed: $(cat "$work/hello.txt")"
inside trial root /root/korven 'cmp hello.com examples/hello.com' || die "the README's hello.com is not the example's image"
# build.sh's build is apart from test.sh's: after the tests it has nothing to rebuild.
inside trial root /root/korven './build.sh' >"$work/again.out" 2>&1 || { cat "$work/again.out"; die "build.sh after test.sh failed"; }
grep -q 'ninja: no work to do' "$work/trial/root/korven/build/build.log" ||
  die "build.sh after test.sh rebuilt: $(tail -n 5 "$work/trial/root/korven/build/build.log")"
# Nothing but the builds, the npm packages and the README's hello.com is new in the tree.
left=$(inside trial root /root/korven 'git status --porcelain --ignored' |
  grep -vE '^!! (build[^/]*/|editors/vscode/node_modules/|hello\.com)$' || true)
[ -z "$left" ] || die "the commands left files in the tree: $left"

# 3. The user, now that root has installed what build.sh named.
inside trial "$user" "/home/$user/korven" './build.sh && build/korven examples/hello.asm hello.com &&
  build/korven-run hello.com && build/korven-list -o list.com examples/hello.asm && cmp list.com hello.com' \
  >"$work/user.out" 2>&1 || { cat "$work/user.out"; die "build.sh as $user failed"; }
timed "build.sh as $user, after root installed what it named"

# 4. The package, made and installed as the README says, with apt on a root that has none of the
# build's packages. apt-get is told to go on without asking, as a user at a terminal would answer.
install=$(grep -m 1 -x 'apt-get install \./korven_.*\.deb' "$readme") ||
  die "the README has no line apt-get install ./korven_....deb"
inside trial root /root/korven/build 'cpack -G DEB' >"$work/cpack.out" 2>&1 || { cat "$work/cpack.out"; die "cpack failed"; }
new_root package
cp "$work"/trial/root/korven/build/korven_*_amd64.deb "$work/package/tmp/"
echo 'APT::Get::Assume-Yes "true";' >"$work/package/etc/apt/apt.conf.d/90assume-yes"
say "as root, on another pristine root: $install"
inside package root /tmp "apt-get update -qq && DEBIAN_FRONTEND=noninteractive $install" \
  >"$work/apt.out" 2>&1 || { cat "$work/apt.out"; die "$install failed"; }
examples=/usr/share/doc/korven/examples
inside package root /tmp "korven $examples/hello.asm hello.com && korven-list -o list.com $examples/hello.asm &&
  korven-run hello.com >hello.txt && cmp hello.com $examples/hello.com && cmp list.com hello.com &&
  cmp hello.txt $examples/hello.out" >"$work/installed.out" 2>&1 ||
  { cat "$work/installed.out"; die "the installed programs failed on the installed example"; }
timed "the package installed with apt-get, its programs run"
say "passed in $((SECONDS - started)) s"
