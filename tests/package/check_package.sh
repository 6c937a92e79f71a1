#!/usr/bin/env bash
# The Debian package: cpack builds it, dpkg installs it, the program and its
# manual page are found and work, and dpkg removes it without a trace.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR. Exit 77: not root, a tool is
# missing, or a zarnel is installed already (it is not ours to remove).
set -u
build=${1:?usage: check_package.sh BUILD_DIR SOURCE_DIR}

skip() { echo "skip: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root"
for tool in dpkg dpkg-deb dpkg-query cpack; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
if dpkg-query -W -f='${Status}' zarnel 2>/dev/null | grep -q ' installed$'
then
  skip "a zarnel package is installed already"
fi
command -v zarnel >/dev/null && skip "a zarnel is on PATH already: $(command -v zarnel)"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" -eq 1 ] && dpkg -r zarnel >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

if ! (cd "$build" && cpack -G DEB -B "$work") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1
fi
debs=("$work"/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] ||
  { echo "FAIL: cpack made no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$(field Package)" = zarnel ] || fail "Package is '$(field Package)'"
[ -n "$version" ] && [ "$(field Version)" = "$version" ] ||
  fail "Version is '$(field Version)', the project's '$version'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Maintainer)" = "Zarnel developers <dev@zarnel.invalid>" ] ||
  fail "Maintainer is '$(field Maintainer)'"
grep -q 'libc6' <<<"$(field Depends)" || fail "Depends is '$(field Depends)'"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/zarnel ./usr/share/man/man1/zarnel.1.gz; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the package"
done

if ! dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log"; echo "FAIL: dpkg -i"; exit 1
fi
installed=1
hash -r
[ "$(command -v zarnel)" = /usr/bin/zarnel ] ||
  fail "zarnel on PATH is '$(command -v zarnel)'"
# A dpkg that leaves manual pages out (path-exclude) cannot be asked for one.
if grep -rqs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d; then
  echo "note: dpkg excludes manual pages here; man -w not checked"
elif command -v man >/dev/null; then
  found=$(man -w zarnel 2>&1)
  [ "$found" = /usr/share/man/man1/zarnel.1.gz ] ||
    fail "man -w zarnel gives '$found'"
else
  [ -f /usr/share/man/man1/zarnel.1.gz ] || fail "no installed manual page"
fi
detach=()
command -v setsid >/dev/null && detach=(setsid -w)
got=$(printf 'a\r\n' | "${detach[@]}" zarnel /cr 2>/dev/null |
      od -An -tx1 | tr -s ' \n' ' ')
[ "$got" = " 61 0a " ] || fail "installed zarnel gave bytes '$got'"

if dpkg -r zarnel >"$work/dpkg.log" 2>&1; then
  installed=0
else
  cat "$work/dpkg.log"; fail "dpkg -r zarnel"
fi
hash -r
command -v zarnel >/dev/null && fail "zarnel still on PATH after dpkg -r"
for f in /usr/bin/zarnel /usr/share/man/man1/zarnel.1.gz; do
  [ -e "$f" ] && fail "$f still there after dpkg -r"
done
dpkg-query -W -f='${Status}' zarnel 2>/dev/null | grep -q ' installed$' &&
  fail "dpkg still lists zarnel as installed"

[ "$failed" -eq 0 ] && echo "package builds, installs, works and goes"
exit "$failed"
