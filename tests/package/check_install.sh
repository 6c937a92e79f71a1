#!/usr/bin/env bash
# cmake --install --strip puts the stripped program, its gzipped manual
# page, the licence and changelog, and the shell completions under a prefix,
# and the installed program works as a filter.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR.
set -u
build=${1:?usage: check_install.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: check_install.sh BUILD_DIR SOURCE_DIR}

failed=0
fail() { echo "FAIL: $*"; failed=1; }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

if ! cmake --install "$build" --prefix "$prefix" --strip >"$prefix.log" 2>&1; then
  cat "$prefix.log"; rm -f "$prefix.log"
  echo "FAIL: cmake --install"; exit 1
fi
rm -f "$prefix.log"

bin=$prefix/bin/zarnel
page=$prefix/share/man/man1/zarnel.1.gz
[ -x "$bin" ] || fail "no executable $bin"
if [ -f "$page" ]; then
  gzip -dc "$page" | cmp -s - "$src/man/zarnel.1" ||
    fail "$page is not the gzipped man/zarnel.1"
  if command -v man >/dev/null; then
    found=$(man -M "$prefix/share/man" -w zarnel 2>&1)
    [ "$found" = "$page" ] || fail "man -M ... -w zarnel gives '$found'"
  fi
else
  fail "no manual page $page"
fi

# Nothing a distribution's strip would leave out: symbols, debug
# information, the compilers' notes.
if [ -x "$bin" ]; then
  sections=$(readelf -S -W "$bin" | grep -oE '\.(symtab|debug_[a-z_]+|comment|note)( |$)')
  [ -z "$sections" ] || fail "the installed program keeps" $sections
fi

doc=$prefix/share/doc/zarnel
if [ -f "$doc/copyright" ]; then
  grep -q '^Copyright: 2026 The Zarnel developers$' "$doc/copyright" ||
    fail "$doc/copyright names no copyright holder"
  tail -n "$(wc -l <"$src/LICENSE")" "$doc/copyright" | cmp -s - "$src/LICENSE" ||
    fail "$doc/copyright does not end with LICENSE"
else
  fail "no $doc/copyright"
fi
gzip -dc "$doc/changelog.gz" 2>/dev/null | cmp -s - "$src/CHANGELOG" ||
  fail "$doc/changelog.gz is not the gzipped CHANGELOG"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cmp -s "$prefix/$(cached ZARNEL_BASH_COMPLETION_DIR)/zarnel" \
  "$src/completion/zarnel.bash" || fail "no bash completion installed"
cmp -s "$prefix/$(cached ZARNEL_ZSH_COMPLETION_DIR)/_zarnel" \
  "$src/completion/_zarnel" || fail "no zsh completion installed"

# Without a controlling terminal the banner goes to standard error, not to
# the screen of whoever runs the tests.
detach=()
command -v setsid >/dev/null && detach=(setsid -w)
if [ -x "$bin" ]; then
  got=$(printf 'a\r\nb\r\n' | "${detach[@]}" "$bin" /cr 2>/dev/null |
        od -An -tx1 | tr -s ' \n' ' ')
  [ "$got" = " 61 0a 62 0a " ] || fail "filter gave bytes '$got'"
fi

# The README's uninstall: the manifest's copy kept beside the install
# removes every file it put there, and the doc directory is then empty.
cp "$build/install_manifest.txt" "$doc/" 2>/dev/null ||
  fail "no $build/install_manifest.txt"
xargs -d '\n' rm -f -- <"$doc/install_manifest.txt"
rm "$doc/install_manifest.txt" && rmdir "$doc" 2>/dev/null ||
  fail "$doc is not empty after the uninstall"
left=$(find "$prefix" -type f)
[ -z "$left" ] || fail "files left after the uninstall: $left"

[ "$failed" -eq 0 ] && echo "install under a prefix works"
exit "$failed"
