#!/usr/bin/env bash
# The Debian package's fields and files, and a program in it that is
# stripped and hardened as a distribution's build would make it.
# Usage: check_deb.sh BUILD_DIR SOURCE_DIR. Exit 77: not a Debian system.
set -u
build=${1:?usage: check_deb.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: check_deb.sh BUILD_DIR SOURCE_DIR}
. "$(dirname "$0")/deb_lib.sh"
find_deb

field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$(field Package)" = zarnel ] || fail "Package is '$(field Package)'"
[ -n "$version" ] && [ "$(field Version)" = "$version" ] ||
  fail "Version is '$(field Version)', the project's '$version'"
head -1 "$src/CHANGELOG" | grep -qF "zarnel ($version) " ||
  fail "CHANGELOG's first entry is not version $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Maintainer)" = "Zarnel developers <noreply@zarnel.dev>" ] ||
  fail "Maintainer is '$(field Maintainer)'"
grep -q 'libc6' <<<"$(field Depends)" || fail "Depends is '$(field Depends)'"
# The shared C++ runtime unless the build links it in (check_runtime.sh).
if grep -qx 'ZARNEL_STATIC_RUNTIME:BOOL=OFF' "$build/CMakeCache.txt"; then
  grep -q 'libstdc++6' <<<"$(field Depends)" ||
    fail "Depends is '$(field Depends)', without libstdc++6"
fi

contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/zarnel ./usr/share/man/man1/zarnel.1.gz \
         ./usr/share/doc/zarnel/copyright ./usr/share/doc/zarnel/changelog.gz \
         ./usr/share/bash-completion/completions/zarnel \
         ./usr/share/zsh/vendor-completions/_zarnel \
         ./usr/share/lintian/overrides/zarnel; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the package"
done
# Every file and directory is root's, with the time of SOURCE_DATE_EPOCH
# at the latest.
not_root=$(awk '$2 != "root/root"' <<<"$contents")
[ -z "$not_root" ] || fail "not root's: $not_root"
# The modes a distribution gives, whatever the umask: directories and the
# program 0755, every other file 0644.
odd=$(awk '$1 ~ /^d/ ? $1 != "drwxr-xr-x" :
           $6 == "./usr/bin/zarnel" ? $1 != "-rwxr-xr-x" : $1 != "-rw-r--r--"' \
        <<<"$contents")
[ -z "$odd" ] || fail "modes other than 0755 and 0644: $odd"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
epoch=$(cat "$deb_dir/source_date_epoch")
stale=$(find "$work" -mindepth 1 ! -newermt "@$((epoch - 1))" -o -mindepth 1 -newermt "@$epoch")
[ -z "$stale" ] || fail "not of the time $epoch: $stale"
bin=$work/usr/bin/zarnel
sections=$(readelf -S -W "$bin" | grep -oE '\.(symtab|debug_[a-z_]+|comment)( |$)')
[ -z "$sections" ] || fail "the packaged program keeps" $sections
dynamic=$(readelf -d -W "$bin")
grep -q 'BIND_NOW' <<<"$dynamic" || fail "no immediate binding (-z now)"
grep -qE 'FLAGS_1.* PIE' <<<"$dynamic" || fail "not a PIE"
readelf -l -W "$bin" | grep -q GNU_RELRO || fail "no RELRO segment"
symbols=$(readelf --dyn-syms -W "$bin")
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
grep -qE '__[a-z]+_chk@' <<<"$symbols" || fail "no fortified function"

# The program's banner tells the package's version.
detach=()
command -v setsid >/dev/null && detach=(setsid -w)
banner=$(printf 'a' | "${detach[@]}" "$bin" /cr 2>&1)
grep -qF "Zarnel Verstion $version" <<<"$banner" ||
  fail "the program does not call itself version $version: $banner"

[ "$failed" -eq 0 ] && echo "package fields, files and hardening as expected"
exit "$failed"
