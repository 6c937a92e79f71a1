#!/usr/bin/env bash
# lintian finds no error and no warning in the Debian package, also in its
# pedantic and experimental tags; its info tags are shown. The package's
# one override (the program's word "errorneous") is still used.
# Usage: check_lintian.sh BUILD_DIR SOURCE_DIR [REQUIRED]. Exit 77: lintian
# or dpkg-deb is missing, unless REQUIRED is 1 (the CI's full package check).
set -u
build=${1:?usage: check_lintian.sh BUILD_DIR SOURCE_DIR [REQUIRED]}
required=${3:-0}
. "$(dirname "$0")/deb_lib.sh"
if ! command -v lintian >/dev/null; then
  [ "$required" = 1 ] &&
    { echo "FAIL: lintian is missing (Debian: apt-get install lintian)"; exit 1; }
  skip "lintian is missing"
fi
find_deb

out=$(lintian -I -E --pedantic --show-overrides "$deb" 2>&1)
status=$?
# lintian's own notice when run as root is no finding.
out=$(grep -v '^running with root privileges' <<<"$out")
[ -n "$out" ] && echo "$out"
grep -qE '^[EW]: ' <<<"$out" && fail "lintian reports errors or warnings"
grep -q '^O: zarnel: spelling-error-in-binary errorneous ' <<<"$out" ||
  fail "the override of the program's word errorneous is not used"
[ "$status" -eq 0 ] || fail "lintian exit status $status"

[ "$failed" -eq 0 ] && echo "lintian: no error, no warning"
exit "$failed"
