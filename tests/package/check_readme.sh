#!/usr/bin/env bash
# The README's examples, run as written on a small tree: every command of
# the quick start, what to type and the common tasks ends as its comment
# says (1 for a --check that finds a CR, else 0), every "$ " transcript prints what the
# README shows, and each row of the dos2unix table leaves the same files as
# dos2unix does where dos2unix is installed (a tree of plain texts; the
# differences the table names are run on a tree of their own).
# Usage: check_readme.sh BUILD_DIR SOURCE_DIR.
set -u
build=${1:?usage: check_readme.sh BUILD_DIR SOURCE_DIR}
build=$(cd "$build" && pwd)
src=${2:?usage: check_readme.sh BUILD_DIR SOURCE_DIR}
readme=$(cd "$src" && pwd)/README.md

failed=0
fail() { echo "FAIL: $*"; failed=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$build/zarnel" "$work/bin/zarnel"
export PATH="$work/bin:$PATH" LC_ALL=C
detach=()
command -v setsid >/dev/null && detach=(setsid -w)

# The tree the examples name: two files with CRs (the transcript's), the
# other names they use without, in a repository with a.txt committed.
make_tree() {
  local t=$1
  mkdir -p "$t/src" "$t/docs" "$t/out"
  printf 'one\r\ntwo\r\n' >"$t/dos.txt"
  printf 'int main(void)\r\n{\r\n}\r\n' >"$t/src/main.c"
  printf 'notes\n' >"$t/notes.txt"
  printf 'a\n' >"$t/a.txt"
  printf 'b\n' >"$t/b.txt"
  printf 'docs\n' >"$t/docs/readme.txt"
  printf 'u\n' >"$t/src/util.txt"
  if command -v git >/dev/null; then
    git -C "$t" init -q && git -C "$t" add a.txt &&
      git -C "$t" -c user.name=t -c user.email=t@t commit -qm a
  fi
}
make_tree "$work/tree"

# The indented lines of README section $1 (its "## " heading).
section_code() {
  awk -v want="## $1" '
    /^## / { inside = ($0 == want); next }
    inside && /^    / { print substr($0, 5); next }
    inside && /^$/ { print "" }' "$readme"
}

# One command in a fresh copy of the tree, as a shell runs it.
run_in_copy() {
  local cmd=$1 copy
  copy=$(mktemp -d "$work/run.XXXXXX")
  cp -a "$work/tree/." "$copy"
  # Only where named: among the others, "*.txt" would begin with an option.
  [[ $cmd == *-dash.txt* ]] && printf 'dash\r\n' >"$copy/-dash.txt"
  (cd "$copy" && ZARNEL_DRIVES="C=$copy" "${detach[@]}" bash -c "$cmd" \
     </dev/null >"$copy.out" 2>"$copy.err")
  echo $? >"$copy.status"
  echo "$copy"
}

# The commands of a section: each line that runs zarnel, without its
# comment; a transcript's "$ " line and the lines after it up to a blank.
commands=0
check_section() {
  local name=$1 line cmd want status copy expected got
  local lines=()
  mapfile -t lines < <(section_code "$name")
  local i=0
  while [ $i -lt ${#lines[@]} ]; do
    line=${lines[i]}
    i=$((i + 1))
    case $line in
      '$ '*)
        cmd=${line#\$ }
        expected=
        while [ $i -lt ${#lines[@]} ] && [ -n "${lines[i]}" ]; do
          expected+=${lines[i]}$'\n'
          i=$((i + 1))
        done
        copy=$(run_in_copy "$cmd")
        got=$(cat "$copy.out")
        [ "$got"$'\n' = "$expected" ] ||
          fail "$name: '$cmd' prints '$got', the README shows '${expected%$'\n'}'"
        commands=$((commands + 1)) ;;
      *zarnel*)
        [[ $line == cmake* || $line == *./build/* ]] && continue
        cmd=${line%%#*}
        cmd=${cmd%"${cmd##*[! ]}"}
        want=0
        [[ $cmd == *--check* ]] && want=1
        if ! command -v "${cmd%% *}" >/dev/null; then
          echo "note: ${cmd%% *} is missing: '$cmd' not run"
          continue
        fi
        copy=$(run_in_copy "$cmd")
        status=$(cat "$copy.status")
        [ "$status" = "$want" ] ||
          fail "$name: '$cmd' ends with $status, not $want: $(cat "$copy.err")"
        commands=$((commands + 1)) ;;
    esac
  done
}
check_section "Quick start"
check_section "What to type"
check_section "Common tasks"
[ "$commands" -ge 15 ] || fail "only $commands commands found in the README"

# The dos2unix table: each row's two commands on copies of the tree, with
# f... and a, b the tree's names; the same texts and, with -k, the same
# times wherever dos2unix is installed, and the zarnel one as its column
# says everywhere.
contents() {
  (cd "$1" && find . -path ./.git -prune -o -type f -print | sort |
     while read -r f; do printf '%s %s\n' "$f" "$(od -An -c "$f" | tr -s ' \n' ' ')"; done)
}
names() {
  sed -e 's/f\.\.\./dos.txt notes.txt src\/main.c/' \
      -e 's/ a b/ dos.txt new.txt/' -e 's/< a > b/< dos.txt > new.txt/' <<<"$1"
}
rows=0
while IFS='|' read -r _ d2u zar _; do
  d2u=$(sed -n 's/^ *`\(.*\)` *$/\1/p' <<<"$d2u")
  zar=$(sed -n 's/^ *`\(.*\)` *$/\1/p' <<<"$zar")
  [ -n "$d2u" ] && [ -n "$zar" ] || { fail "table row '$d2u' '$zar'"; continue; }
  rows=$((rows + 1))
  zcmd=$(names "$zar")
  want=0
  [[ $zcmd == *--check* ]] && want=1
  z=$(run_in_copy "$zcmd")
  [ "$(cat "$z.status")" = "$want" ] ||
    fail "table: '$zcmd' ends with $(cat "$z.status"), not $want: $(cat "$z.err")"
  command -v dos2unix >/dev/null || continue
  d=$(run_in_copy "$(names "$d2u")")
  [ "$(contents "$d")" = "$(contents "$z")" ] ||
    fail "table: '$d2u' and '$zar' leave different files"
  if [[ $d2u == *-k* ]]; then
    [ "$(stat -c %Y "$d/dos.txt")" = "$(stat -c %Y "$z/dos.txt")" ] ||
      fail "table: '$zar' does not keep the date as '$d2u' does"
  fi
done < <(grep -E '^\| `(dos2unix|find)' "$readme")
[ "$rows" -ge 6 ] || fail "only $rows rows of the dos2unix table found"

# Where the table says they differ, on a tree of its own: a dangling link,
# a read-only file, two names of one file, each beside a plain text.
odd_tree() {
  local t
  t=$(mktemp -d "$work/odd.XXXXXX")
  printf 'a\r\n' >"$t/ok.txt"
  printf 'r\r\n' >"$t/ro.txt"
  chmod 444 "$t/ro.txt"
  printf 'h\r\n' >"$t/h1.txt"
  ln "$t/h1.txt" "$t/h2.txt"
  ln -s missing.txt "$t/dl.txt"
  echo "$t"
}
# The bytes of each name after a command: "ok.txt:LF ro.txt:CRLF ...".
after() {
  local t=$1 f out=
  shift
  (cd "$t" && ZARNEL_DRIVES="C=$t" "${detach[@]}" "$@" </dev/null >/dev/null 2>&1)
  echo "status $?" >"$t.status"
  for f in ok.txt ro.txt h1.txt h2.txt; do
    if grep -q $'\r' "$t/$f"; then out+="$f:CRLF "; else out+="$f:LF "; fi
  done
  echo "$out"
}
odd_case() {
  local what=$1 zwant=$2 zstatus=$3 dwant=$4 names=$5 got t
  # shellcheck disable=SC2086
  t=$(odd_tree); got=$(after "$t" zarnel --in-place --quiet /cr $names)
  [ "$got" = "$zwant " ] || fail "$what: zarnel leaves $got, not $zwant"
  [ "$(cat "$t.status")" = "status $zstatus" ] ||
    fail "$what: zarnel ends with $(cat "$t.status"), not $zstatus"
  command -v dos2unix >/dev/null || return 0
  # shellcheck disable=SC2086
  t=$(odd_tree); got=$(after "$t" dos2unix -q $names)
  [ "$got" = "$dwant " ] || fail "$what: dos2unix leaves $got, not $dwant"
}
odd_case "a dangling link" \
  "ok.txt:LF ro.txt:CRLF h1.txt:CRLF h2.txt:CRLF" 1 \
  "ok.txt:LF ro.txt:CRLF h1.txt:CRLF h2.txt:CRLF" "dl.txt ok.txt"
odd_case "a read-only file" \
  "ok.txt:LF ro.txt:CRLF h1.txt:CRLF h2.txt:CRLF" 5 \
  "ok.txt:LF ro.txt:LF h1.txt:CRLF h2.txt:CRLF" "ro.txt ok.txt"
odd_case "two names of one file" \
  "ok.txt:CRLF ro.txt:CRLF h1.txt:LF h2.txt:LF" 0 \
  "ok.txt:CRLF ro.txt:CRLF h1.txt:LF h2.txt:LF" "h1.txt h2.txt"
odd_case "one name of two" \
  "ok.txt:CRLF ro.txt:CRLF h1.txt:LF h2.txt:CRLF" 0 \
  "ok.txt:CRLF ro.txt:CRLF h1.txt:LF h2.txt:CRLF" "h1.txt"
# Two names given stay one file with Zarnel, become two with dos2unix.
t=$(odd_tree)
(cd "$t" && ZARNEL_DRIVES="C=$t" "${detach[@]}" zarnel --in-place --quiet /cr \
   h1.txt h2.txt </dev/null >/dev/null 2>&1)
[ "$(stat -c %i "$t/h1.txt")" = "$(stat -c %i "$t/h2.txt")" ] ||
  fail "two names of one file given to zarnel are no longer one file"
if command -v dos2unix >/dev/null; then
  t=$(odd_tree)
  (cd "$t" && dos2unix -q h1.txt h2.txt)
  [ "$(stat -c %i "$t/h1.txt")" != "$(stat -c %i "$t/h2.txt")" ] ||
    fail "dos2unix kept two names of one file one file"
fi

[ "$failed" -eq 0 ] &&
  echo "the README's $commands examples and $rows rows of its dos2unix table do as it says"
exit "$failed"
