#!/usr/bin/env bash
# The C++ runtime is linked as ZARNEL_STATIC_RUNTIME says: shared by
# default (the program needs libstdc++.so.6 and the package depends on
# libstdc++6, as dpkg-shlibdeps computes), linked in when asked (neither).
# The tree under test is checked, and a build of the other choice beside
# it, whose package is made too where cpack and dpkg-deb are at hand.
# Usage: check_runtime.sh BUILD_DIR SOURCE_DIR [CXX].
set -u
build=${1:?usage: check_runtime.sh BUILD_DIR SOURCE_DIR [CXX]}
src=${2:?usage: check_runtime.sh BUILD_DIR SOURCE_DIR [CXX]}
cxx=${3:-c++}

failed=0
fail() { echo "FAIL: $*"; failed=1; }

detach=()
command -v setsid >/dev/null && detach=(setsid -w)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program and its package hold the choice: ON or OFF.
check() {
  local bin=$1 static=$2 deb=${3:-} needed depends
  needed=$(readelf -d -W "$bin" | grep -o 'NEEDED.*')
  grep -q 'libc\.so\.6' <<<"$needed" || fail "$bin needs no libc.so.6"
  if [ "$static" = ON ]; then
    grep -q 'libstdc++' <<<"$needed" && fail "$bin needs the shared libstdc++"
  else
    grep -q 'libstdc++\.so\.6' <<<"$needed" ||
      fail "$bin does not need the shared libstdc++"
  fi
  # The banner: the program starts with either runtime.
  printf 'a' | "${detach[@]}" "$bin" /cr 2>&1 | grep -q 'Zarnel' ||
    fail "$bin does not run"
  [ -n "$deb" ] || return 0
  depends=$(dpkg-deb -f "$deb" Depends)
  if [ "$static" = ON ]; then
    grep -q 'libstdc++' <<<"$depends" &&
      fail "the static runtime's package depends on '$depends'"
  else
    grep -qE 'libstdc\+\+6( \(>= [0-9.]+\))?(,|$)' <<<"$depends" ||
      fail "the shared runtime's package depends on '$depends'"
  fi
  return 0
}

choice=$(sed -n 's/^ZARNEL_STATIC_RUNTIME:BOOL=//p' "$build/CMakeCache.txt")
case $choice in
  ON | OFF) ;;
  *) echo "FAIL: no ZARNEL_STATIC_RUNTIME in $build/CMakeCache.txt"; exit 1 ;;
esac
other=ON
[ "$choice" = ON ] && other=OFF
check "$build/zarnel" "$choice"

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
if ! { cmake -S "$src" -B "$work/build" -DBUILD_TESTING=OFF \
         -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_CXX_COMPILER="$cxx" \
         -DZARNEL_STATIC_RUNTIME="$other" &&
       cmake --build "$work/build" -j"$jobs" --target zarnel; } \
     >"$work/log" 2>&1; then
  tail -30 "$work/log"; echo "FAIL: building with ZARNEL_STATIC_RUNTIME=$other"
  exit 1
fi
deb=
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  if (cd "$work/build" && cpack -G DEB -B "$work/deb") >"$work/log" 2>&1; then
    debs=("$work/deb"/*.deb)
    deb=${debs[0]}
  else
    cat "$work/log"; fail "cpack with ZARNEL_STATIC_RUNTIME=$other"
  fi
fi
check "$work/build/zarnel" "$other" "$deb"

[ "$failed" -eq 0 ] &&
  echo "the C++ runtime is linked as ZARNEL_STATIC_RUNTIME says (here $choice)"
exit "$failed"
