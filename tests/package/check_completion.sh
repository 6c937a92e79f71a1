#!/usr/bin/env bash
# The bash and zsh completions offer the option, in the case typed and in
# both forms, until one is given, every long option of the program's --help
# at "--", and file names always.
# Usage: check_completion.sh BUILD_DIR SOURCE_DIR. zsh is checked where it
# is installed.
set -u
build=${1:?usage: check_completion.sh BUILD_DIR SOURCE_DIR}
build=$(cd "$build" && pwd)
src=${2:?usage: check_completion.sh BUILD_DIR SOURCE_DIR}
src=$(cd "$src" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

failed=0
fail() { echo "FAIL: $*"; failed=1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
mkdir out
touch dos.txt "My Report.txt" cr.txt

# bash: what the completion must offer (sorted, joined by "|"), the switch
# character, then the words typed; the last word is the one completed.
# Absolute paths that exist are left out: they are the root's files, offered
# beside "/cr" as they should be; a root file named as an option is the
# option's own word, offered once.
bash_case() {
  local want=$1 switchar=$2
  shift 2
  local got
  got=$(ZARNEL_SWITCHAR=$switchar bash -c '
    . "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _zarnel
    for r in "${COMPREPLY[@]}"; do
      option=; [[ -z $ZARNEL_SWITCHAR && ${r,,} =~ ^/(cr|lf)$ ]] && option=1
      [[ $r == /* && -e $r && -z $option ]] || printf "%s\n" "$r"
    done | sort -u | paste -sd "|"' _ "$src/completion/zarnel.bash" "$@")
  [ "$got" = "$want" ] ||
    fail "bash: '$*' ${switchar:+(switch $switchar) }offers '$got', not '$want'"
}
files='My Report.txt|cr.txt|dos.txt|out'
bash_case "--help|--version|-cr|-lf|/cr|/lf|$files" '' zarnel ''
bash_case '/cr' '' zarnel /c
bash_case '/LF' '' zarnel /L
bash_case '-CR' '' zarnel -C
bash_case '--version' '' zarnel --v
bash_case '--VERSION' '' zarnel --Ve
bash_case 'cr.txt' '' zarnel c
bash_case 'My Report.txt' '' zarnel My
bash_case 'out' '' zarnel dos.txt o
bash_case '' '' zarnel dos.txt /CR -
bash_case '--version' '' zarnel dos.txt --v
bash_case "$files" '' zarnel -lf dos.txt ''
bash_case '--check' '' zarnel --c
bash_case '--in-place' '' zarnel dos.txt /cr --i
bash_case '--recursive' '' zarnel -cr --r
bash_case "$files" '' zarnel /cr -- ''
bash_case '' '' zarnel -- --c
bash_case '' '' zarnel --jobs ''
bash_case '+cr' + zarnel +c
bash_case '' + zarnel /c
# "--" and a Tab offer every long option of the program's --help, before
# the one option and after it (then without --help and --version).
long=$("$build/zarnel" --help | sed -n '/^Long options/,$p' |
       grep -oE '(^|, )--[a-z][a-z0-9-]*' | sed 's/^, //' | sort -u)
[ "$(wc -l <<<"$long")" -ge 6 ] ||
  fail "no long options in $build/zarnel --help: '$long'"
bash_case "$(paste -sd '|' <<<"$long")" '' zarnel --
bash_case "$(grep -vxE -- '--(help|version)' <<<"$long" | paste -sd '|')" \
  '' zarnel dos.txt -cr --
got=$(bash -c '. "$1"; complete -p zarnel' _ "$src/completion/zarnel.bash")
[ "$got" = "complete -F _zarnel zarnel" ] || fail "bash: registered as '$got'"

# zsh: a real interactive zsh in a pseudo-terminal completes the words
# with one Tab, where the completion is unique (see zsh_complete.zsh).
if command -v zsh >/dev/null && zsh -fc 'zmodload zsh/zpty' 2>/dev/null; then
  zsh_case() {
    local want=$1 switchar=$2 typed=$3
    local got
    got=$(ZARNEL_SWITCHAR=$switchar zsh -f "$here/zsh_complete.zsh" \
            "$src/completion" "$typed")
    [ "$got" = "$want" ] ||
      fail "zsh: '$typed' ${switchar:+(switch $switchar) }completes to '$got', not '$want'"
  }
  zsh_case '/cr' '' 'zarnel /C'
  zsh_case '-lf' '' 'zarnel -L'
  zsh_case '--version' '' 'zarnel --V'
  zsh_case 'My Report.txt' '' 'zarnel M'
  zsh_case '/cr cr.txt' '' 'zarnel /cr c'
  zsh_case 'dos.txt --version' '' 'zarnel dos.txt --v'
  zsh_case '-cr --v' '' 'zarnel -cr --v'
  zsh_case ':cr' : 'zarnel :C'
  zsh_case '--recursive' '' 'zarnel --r'
  zsh_case '/cr --quiet' '' 'zarnel /cr --q'
  zsh_case '/cr -- cr.txt' '' 'zarnel /cr -- c'
  # The list that "--" and a Tab show: every long option.
  shown=$(zsh -f "$here/zsh_list.zsh" "$src/completion" 'zarnel --' |
          tr -d '\r' | grep -oE '^--[a-z][a-z0-9-]*' | sort -u)
  [ "$shown" = "$long" ] ||
    fail "zsh: 'zarnel --' lists '$(paste -sd ' ' <<<"$shown")', not '$(paste -sd ' ' <<<"$long")'"
else
  echo "note: zsh (with zpty) is missing; only the bash completion checked"
fi

[ "$failed" -eq 0 ] && echo "completions offer what they should"
exit "$failed"
