#!/usr/bin/env bash
# The Debian package that build_deb.sh made: dpkg installs it, the program,
# its manual page and its completion are found and work, and dpkg removes
# it without a trace. This changes the machine: CMake adds it only with
# ZARNEL_PACKAGE_INSTALL_TEST on.
# Usage: check_dpkg.sh BUILD_DIR SOURCE_DIR. Exit 77: not root, a tool is
# missing, or a zarnel is installed already (it is not ours to remove).
set -u
build=${1:?usage: check_dpkg.sh BUILD_DIR SOURCE_DIR}
. "$(dirname "$0")/deb_lib.sh"

[ "$(id -u)" -eq 0 ] || skip "not root"
for tool in dpkg dpkg-query; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
find_deb
if dpkg-query -W -f='${Status}' zarnel 2>/dev/null | grep -q ' installed$'
then
  skip "a zarnel package is installed already"
fi
command -v zarnel >/dev/null && skip "a zarnel is on PATH already: $(command -v zarnel)"

work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" -eq 1 ] && dpkg -r zarnel >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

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
# bash-completion's loader finds the completion by the command's name.
loader=/usr/share/bash-completion/bash_completion
if [ ! -f "$loader" ]; then
  echo "note: no bash-completion here; its loader not checked"
else
  got=$(bash -c '. "$1"; __load_completion zarnel && complete -p zarnel' \
          _ "$loader" 2>&1)
  [ "$got" = "complete -F _zarnel zarnel" ] ||
    fail "bash-completion does not load the completion: '$got'"
fi

if dpkg -r zarnel >"$work/dpkg.log" 2>&1; then
  installed=0
else
  cat "$work/dpkg.log"; fail "dpkg -r zarnel"
fi
hash -r
command -v zarnel >/dev/null && fail "zarnel still on PATH after dpkg -r"
for f in /usr/bin/zarnel /usr/share/man/man1/zarnel.1.gz \
         /usr/share/doc/zarnel /usr/share/bash-completion/completions/zarnel \
         /usr/share/zsh/vendor-completions/_zarnel; do
  [ -e "$f" ] && fail "$f still there after dpkg -r"
done
dpkg-query -W -f='${Status}' zarnel 2>/dev/null | grep -q ' installed$' &&
  fail "dpkg still lists zarnel as installed"

[ "$failed" -eq 0 ] && echo "package installs, works and goes"
exit "$failed"
