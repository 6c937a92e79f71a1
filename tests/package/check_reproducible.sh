#!/usr/bin/env bash
# Two copies of the source at different paths build the same stripped
# program and, where cpack and dpkg-deb are at hand, the same package: no
# path of the checkout or the build tree reaches the binary, and a run-time
# error names the same place in both.
# GoogleTest is hidden from the copies: a build without tests needs none.
# Usage: check_reproducible.sh BUILD_DIR SOURCE_DIR [CXX].
set -u
build=${1:?usage: check_reproducible.sh BUILD_DIR SOURCE_DIR [CXX]}
build=$(cd "$build" && pwd)
src=${2:?usage: check_reproducible.sh BUILD_DIR SOURCE_DIR [CXX]}
cxx=${3:-c++}

failed=0
fail() { echo "FAIL: $*"; failed=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=1700000000

# The checkout's files: what git tracks or would (not build trees), else
# everything but build trees.
copy_source() {
  mkdir -p "$1"
  if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
       tar --null -T - -cf -) | tar -C "$1" -xf -
  else
    (cd "$src" && tar --exclude='./build*' --exclude=./.git -cf - .) |
      tar -C "$1" -xf -
  fi
}

# Each copy is built in a tree of its own name and installed stripped.
one=$work/a/zarnel
two=$work/second/copy/of/the/source/zarnel-1.5
for tree in "$one" "$two"; do
  copy_source "$tree"
  log=$tree.log
  if ! { cmake -S "$tree" -B "$tree/build" -DBUILD_TESTING=OFF \
           -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
           -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" &&
         cmake --build "$tree/build" -j"$(nproc)" &&
         cmake --install "$tree/build" --prefix "$tree.inst" --strip; } \
       >"$log" 2>&1; then
    tail -30 "$log"; echo "FAIL: building $tree"; exit 1
  fi
done

cmp "$one.inst/bin/zarnel" "$two.inst/bin/zarnel" ||
  fail "the stripped programs differ"
for tree in "$one" "$two"; do
  # The unstripped program too: debug information names no absolute path.
  if grep -qaF "$tree" "$tree/build"/zarnel; then
    fail "$tree/out-*/zarnel holds its source path"
  fi
done

# A run-time error's place: the module number comes from the file's name
# alone, so these builds and the build under test agree.
report() {
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  # Standard output a full device: the report goes to standard error.
  printf 'a\r\n' | (cd "$dir" && ZARNEL_DRIVES="C=$dir" setsid -w "$1" /cr \
    2>&1 >/dev/full) | grep -o 'Runtime error [0-9]* at [0-9A-F:]*'
}
if [ -e /dev/full ] && command -v setsid >/dev/null; then
  want=$(report "$build/zarnel")
  [ -n "$want" ] || fail "no run-time error report from $build/zarnel"
  for tree in "$one" "$two"; do
    got=$(report "$tree.inst/bin/zarnel")
    [ "$got" = "$want" ] || fail "$tree reports '$got', not '$want'"
  done
fi

if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  for tree in "$one" "$two"; do
    (cd "$tree/build" && cpack -G DEB -B "$tree.deb") >"$tree.log" 2>&1 ||
      { cat "$tree.log"; fail "cpack in $tree"; }
  done
  cmp "$one.deb"/*.deb "$two.deb"/*.deb || fail "the packages differ"
fi

[ "$failed" -eq 0 ] &&
  echo "two copies at different paths build the same program and package"
exit "$failed"
