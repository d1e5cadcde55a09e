# What the test scripts share, sourced once they have read their arguments (which may be relative
# paths): a scratch directory to work in, removed when the script exits (made writable first, for
# the checks that take rights away), a count of the checks that failed, and `finish NAME`, which
# reports the count and ends the script with its outcome.
scratch=$(mktemp -d)
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures $1 check(s) failed"
    exit 1
  fi
  echo "$1: all checks passed"
}
