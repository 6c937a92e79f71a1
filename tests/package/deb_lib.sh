# Shared by the package checks: where build_deb.sh leaves the package.
# Sourced with $build set.
deb_dir=$build/package-test
skip() { echo "skip: $*"; exit 77; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# The one .deb that build_deb.sh made, in $deb.
find_deb() {
  command -v dpkg-deb >/dev/null || skip "dpkg-deb is missing (not Debian)"
  local debs=("$deb_dir"/*.deb)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] ||
    { echo "FAIL: no single .deb in $deb_dir: ${debs[*]}"; exit 1; }
  deb=${debs[0]}
}
