# Bash completion for zarnel: its one option, in any case and in both the
# switch form and the dash form, and the names of files and directories.

_zarnel() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local sw=${ZARNEL_SWITCHAR:-/}
  local IFS=$'\n'
  COMPREPLY=()
  compopt -o filenames 2>/dev/null

  # The program takes exactly one option: once it is there, only names.
  local i word given=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i],,}
    case $word in
      "$sw"cr | "$sw"lf | -cr | -lf | --help | --version) given=1 ;;
    esac
  done

  if ((!given)) && [[ -z $cur || $cur == "$sw"* || $cur == -* ]]; then
    local opt lower=${cur,,} upper=0
    [[ $cur != "$lower" ]] && upper=1
    for opt in "$sw"cr "$sw"lf -cr -lf --help --version; do
      [[ $opt == "$lower"* ]] || continue
      ((upper)) && opt=${opt^^}
      COMPREPLY+=("$opt")
    done
  fi
  COMPREPLY+=($(compgen -f -- "$cur"))
}
complete -F _zarnel zarnel
