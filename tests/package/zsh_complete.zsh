# Types WORDS and a Tab into an interactive zsh that loads the completion
# from COMPLETION_DIR, then Enter, and prints the words the command got.
# A zarnel function stands in for the program and shows its arguments.
# Usage: zsh -f zsh_complete.zsh COMPLETION_DIR WORDS.
zmodload zsh/zpty || exit 2
zpty z env TERM=dumb HOME=$PWD zsh -f -i
zpty -w z "PS1='%% '; fpath=(${(q)1} \$fpath)"
zpty -w z "autoload -Uz compinit; compinit -u -D"
# The marker is spelled differently where it is typed, so the echo of the
# typing does not match.
zpty -w z "zarnel() { print -r -- \${(U):-got}:\"\$*\":END }"
zpty -w -n z "$2"$'\t'
sleep 0.5
zpty -w z $'\x05'
local all= chunk i
for ((i = 0; i < 100; i++)); do
  zpty -r -t z chunk && all+=$chunk
  [[ $all == *GOT:*:END* ]] && break
  sleep 0.1
done
zpty -d z
[[ $all =~ $'GOT:([^\r\n]*):END' ]] && print -r -- $match[1]
