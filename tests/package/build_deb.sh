#!/usr/bin/env bash
# cpack builds the Debian package into BUILD_DIR/package-test for the
# checks that follow. Its files' times are SOURCE_DATE_EPOCH, which is the
# newest changelog entry's date unless set.
# Usage: build_deb.sh BUILD_DIR SOURCE_DIR. Exit 77: not a Debian system.
set -u
build=${1:?usage: build_deb.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: build_deb.sh BUILD_DIR SOURCE_DIR}
. "$(dirname "$0")/deb_lib.sh"

for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  stamp=$(sed -n 's/^ -- .*>  //p' "$src/CHANGELOG" | head -1)
  SOURCE_DATE_EPOCH=$(date -d "$stamp" +%s) ||
    { echo "FAIL: no date in CHANGELOG's first entry"; exit 1; }
  export SOURCE_DATE_EPOCH
fi
rm -rf "$deb_dir"
mkdir -p "$deb_dir"
if ! (cd "$build" && cpack -G DEB -B "$deb_dir") >"$deb_dir/cpack.log" 2>&1
then
  cat "$deb_dir/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1
fi
find_deb
echo "$SOURCE_DATE_EPOCH" >"$deb_dir/source_date_epoch"
echo "built $deb"
