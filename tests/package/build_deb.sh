#!/usr/bin/env bash
# cpack builds the Debian package into BUILD_DIR/package-test for the
# checks that follow. Its files' times are SOURCE_DATE_EPOCH where it is
# set, else the newest changelog entry's date (which the build gives cpack).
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
rm -rf "$deb_dir"
mkdir -p "$deb_dir"
if ! (cd "$build" && cpack -G DEB -B "$deb_dir") >"$deb_dir/cpack.log" 2>&1
then
  cat "$deb_dir/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1
fi
find_deb
echo "$epoch" >"$deb_dir/source_date_epoch"
echo "built $deb"
