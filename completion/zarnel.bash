# Bash completion for zarnel: its one option, in any case and in both the
# switch form and the dash form, the long options, and the names of files
# and directories.

_zarnel() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local sw=${ZARNEL_SWITCHAR:-/}
  local IFS=$'\n'
  COMPREPLY=()
  compopt -o filenames 2>/dev/null

  # The program takes exactly one option: once it is there, only names and
  # long options; after "--", names alone.
  local i word given=0 ended=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i],,}
    case $word in
      --) ended=1 ;;
      "$sw"cr | "$sw"lf | -cr | -lf | --help | --version) given=1 ;;
    esac
  done
  # --jobs takes a number.
  if ((!ended)) && ((COMP_CWORD > 1)) &&
    [[ ${COMP_WORDS[COMP_CWORD - 1]} == --jobs ]]; then
    return
  fi

  if ((!ended && !given)) && [[ -z $cur || $cur == "$sw"* || $cur == -* ]]; then
    local opt lower=${cur,,} upper=0
    [[ $cur != "$lower" ]] && upper=1
    for opt in "$sw"cr "$sw"lf -cr -lf --help --version; do
      [[ $opt == "$lower"* ]] || continue
      ((upper)) && opt=${opt^^}
      COMPREPLY+=("$opt")
    done
  fi
  # "--" itself offers them all.
  if ((!ended)) && [[ $cur == --* ]]; then
    local long
    for long in --in-place --recursive --one-file-system --check --quiet \
      --touch --null --bytes --no-clobber --force --files0-from --jobs; do
      [[ $long == "$cur"* ]] && COMPREPLY+=("$long")
    done
  fi
  COMPREPLY+=($(compgen -f -- "$cur"))
}
complete -F _zarnel zarnel
