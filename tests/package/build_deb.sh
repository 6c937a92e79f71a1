#!/usr/bin/env bash
# cpack builds the Debian package into BUILD_DIR/package-test for the
# checks that follow, under umask 077, and once more under 022: the two are
# the same to the byte (the package's modes do not come from the umask).
# Its files' times are SOURCE_DATE_EPOCH where it is set, else the newest
# changelog entry's date (which the build gives cpack).
# Usage: build_deb.sh BUILD_DIR SOURCE_DIR. Exit 77: not a Debian system.
set -u
build=${1:?usage: build_deb.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: build_deb.sh BUILD_DIR SOURCE_DIR}
. "$(dirname "$0")/deb_lib.sh"

for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ]; then
  stamp=$(sed -n 's/^ -- .*>  //p' "$src/CHANGELOG" | head -1)
  epoch=$(date -d "$stamp" +%s) ||
    { echo "FAIL: no date in CHANGELOG's first entry"; exit 1; }
fi
# cpack under a umask, into a directory.
pack() {
  if ! (umask "$1" && cd "$build" && cpack -G DEB -B "$2") >"$2.log" 2>&1
  then
    cat "$2.log"; echo "FAIL: cpack -G DEB under umask $1"; exit 1
  fi
}
rm -rf "$deb_dir" "$deb_dir.022" "$deb_dir.log" "$deb_dir.022.log"
mkdir -p "$deb_dir"
pack 077 "$deb_dir"
find_deb
pack 022 "$deb_dir.022"
other=("$deb_dir.022"/*.deb)
if ! cmp "$deb" "${other[0]}"; then
  echo "FAIL: the package differs under umask 077 and 022"
  diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "${other[0]}")
  exit 1
fi
rm -rf "$deb_dir.022" "$deb_dir.022.log"
echo "$epoch" >"$deb_dir/source_date_epoch"
echo "built $deb"
