#!/usr/bin/env bash
# The manual page formats without a single complaint from either formatter,
# and names every environment variable that the program reads.
# Usage: check_man.sh BUILD_DIR SOURCE_DIR.
set -u
src=${2:?usage: check_man.sh BUILD_DIR SOURCE_DIR}
page=$src/man/zarnel.1

# Both formatters are needed: a page that is never checked is not clean.
for tool in mandoc:mandoc man:man-db; do
  command -v "${tool%%:*}" >/dev/null || {
    echo "FAIL: ${tool%%:*} is missing (Debian: apt-get install ${tool#*:})"
    exit 1
  }
done

failed=0
fail() { echo "FAIL: $*"; failed=1; }

if ! out=$(mandoc -T lint "$page" 2>&1) || [ -n "$out" ]; then
  fail "mandoc -T lint:"; echo "$out"
fi
if ! out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
   [ -n "$out" ]; then
  fail "man --warnings:"; echo "$out"
fi

# Every getenv of the sources is documented under ENVIRONMENT.
env_section=$(sed -n '/^\.Sh ENVIRONMENT/,/^\.Sh /p' "$page")
vars=$(grep -rhoE 'getenv\("[A-Za-z_][A-Za-z0-9_]*"\)' \
         "$src"/app "$src"/driver "$src"/support "$src"/platform |
       sed -E 's/getenv\("(.*)"\)/\1/' | sort -u)
[ -n "$vars" ] || fail "no getenv found in the sources"
for var in $vars; do
  grep -qx "\.It Ev $var" <<<"$env_section" ||
    fail "$var is read by the program but not under ENVIRONMENT"
done

[ "$failed" -eq 0 ] && echo "manual page clean"
exit "$failed"
