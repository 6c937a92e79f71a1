#!/usr/bin/env bash
# The bash and zsh completions offer the option, in the case typed and in
# both forms, until one is given, and file names always.
# Usage: check_completion.sh BUILD_DIR SOURCE_DIR. zsh is checked where it
# is installed.
set -u
src=${2:?usage: check_completion.sh BUILD_DIR SOURCE_DIR}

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
# beside "/cr" as they should be.
bash_case() {
  local want=$1 switchar=$2
  shift 2
  local got
  got=$(ZARNEL_SWITCHAR=$switchar bash -c '
    . "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _zarnel
    for r in "${COMPREPLY[@]}"; do
      [[ $r == /* && -e $r ]] || printf "%s\n" "$r"
    done | sort | paste -sd "|"' _ "$src/completion/zarnel.bash" "$@")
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
bash_case "$files" '' zarnel -lf dos.txt ''
bash_case '+cr' + zarnel +c
bash_case '' + zarnel /c
got=$(bash -c '. "$1"; complete -p zarnel' _ "$src/completion/zarnel.bash")
[ "$got" = "complete -F _zarnel zarnel" ] || fail "bash: registered as '$got'"

# zsh: the completion function with zsh's helpers replaced by ones that
# show what they were given.
if command -v zsh >/dev/null; then
  # As for bash: what is offered, the switch character, the words.
  zsh_case() {
    local want=$1 switchar=$2
    shift 2
    local got
    got=$(ZARNEL_SWITCHAR=$switchar zsh -f -c '
      fpath=("$1" $fpath); shift
      autoload -Uz _zarnel
      _describe() { print -r -- "options ${(@P)4}"; }
      _files() { print -r -- files; }
      words=("$@"); CURRENT=$#
      _zarnel' _ "$src/completion" "$@" | paste -sd '|')
    [ "$got" = "$want" ] ||
      fail "zsh: '$*' ${switchar:+(switch $switchar) }offers '$got', not '$want'"
  }
  rest=' -cr:remove every carriage return -lf:remove every line feed'
  rest+=' --help:show the help --version:show the version'
  all="/cr:remove every carriage return /lf:remove every line feed$rest"
  zsh_case "options $all|files" '' zarnel ''
  zsh_case 'files' '' zarnel /LF dos.txt ''
  zsh_case 'files' '' zarnel --Help ''
  zsh_case "options $all|files" '' zarnel dos.txt ''
  zsh_case "options \\:cr:remove every carriage return \\:lf:remove every line feed$rest|files" : zarnel ''
  zsh_case 'files' : zarnel :cr ''
  head -1 "$src/completion/_zarnel" | grep -qx '#compdef zarnel' ||
    fail "zsh: _zarnel does not start with #compdef zarnel"
else
  echo "note: zsh is missing; only the bash completion checked"
fi

[ "$failed" -eq 0 ] && echo "completions offer what they should"
exit "$failed"
