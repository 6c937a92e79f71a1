# Types WORDS and a Tab into an interactive zsh that loads the completion
# from COMPLETION_DIR, and prints what the terminal showed after the Tab:
# the list of what the completion offers, where it offers several.
# Usage: zsh -f zsh_list.zsh COMPLETION_DIR WORDS.
zmodload zsh/zpty || exit 2
zpty z env TERM=dumb HOME=$PWD LINES=200 COLUMNS=200 zsh -f -i
zpty -w z "PS1='%% '; fpath=(${(q)1} \$fpath); LISTMAX=0"
zpty -w z "autoload -Uz compinit; compinit -u -D"
# A marker typed after the list, spelled apart so that its echo differs.
zpty -w z "print \${(U):-listed}:END"
local all= chunk i
for ((i = 0; i < 100; i++)); do
  zpty -r -t z chunk && all+=$chunk
  [[ $all == *LISTED:END* ]] && break
  sleep 0.1
done
all=
zpty -w -n z "$2"$'\t'
sleep 1
for ((i = 0; i < 20; i++)); do
  zpty -r -t z chunk && all+=$chunk
  sleep 0.1
done
zpty -d z
print -r -- $all
