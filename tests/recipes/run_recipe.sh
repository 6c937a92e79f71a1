#!/usr/bin/env bash
# Runs one recipe of docs/at-scale.md as written there (the shell block
# after its "<!-- recipe: NAME -->" mark) in a scratch directory, and
# checks its output byte for byte against one run on this machine.
# Exit 77 (skipped, with the reason) where its tools are missing.
#
#   run_recipe.sh ZARNEL_BINARY SOURCE_DIR pipepart|dask
set -euo pipefail
export LC_ALL=C
zarnel=$1 src=$2 recipe=$3
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$zarnel" "$work/bin/zarnel"
export PATH="$work/bin:$PATH"
export ZARNEL_DRIVES="C=$work"
cd "$work"

block() {
  awk -v mark="<!-- recipe: $1 -->" '
    $0 == mark { on = 1; next }
    on && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$src/docs/at-scale.md"
}
script=$(block "$recipe")
[[ -n $script ]] || fail "no recipe $recipe in docs/at-scale.md"

# A big text whose every line begins with FF FE and ends with Ctrl-Z
# before its CRLF: a split judged as a whole text goes wrong there.
big() {
  head -c "$1" < <(yes "$(printf '\xff\xfeA line\r\x1a\r')") >big.txt
  zarnel --bytes --quiet /cr <big.txt >expected.txt
}

case $recipe in
  pipepart)
    command -v parallel >/dev/null || skip "no GNU parallel (apt-get install parallel)"
    big 8M
    BLOCK=1M timeout 60 bash -c "$script" || fail "the recipe failed"
    cmp big.unix.txt expected.txt || fail "the joined splits differ from one run"
    ;;
  dask)
    py=/usr/bin/python3
    [[ -x $py ]] && $py -c 'import distributed' 2>/dev/null ||
      skip "no dask.distributed (apt-get install python3-distributed)"
    big 6M
    mkdir -p tree/sub
    names=()
    for i in $(seq 0 2499); do names+=("tree/f$i.txt"); done
    names+=("tree/new"$'\n'"line.txt" "tree/a: 3.txt" "tree/-dash.txt"
      "tree/caf"$'\xc3\xa9'".txt" "tree/sub")
    for n in "${names[@]}"; do [[ $n == tree/sub ]] || printf 'x\r\ny\r\n' >"$n"; done
    printf 's\r\n' >tree/sub/s.txt
    printf '%s\0' "${names[@]}" >list
    cp -a tree tree.ref
    (cd tree.ref && find . -type f -print0 | xargs -0 zarnel --quiet --in-place /cr)
    cp "$src/tests/recipes/dask_batches.py" .
    PATH="$work/bin:/usr/bin:/bin" timeout 60 bash -c "$script" ||
      fail "the recipe failed (or took more than 60 s)"
    cmp big.unix.txt expected.txt || fail "the joined ranges differ from one run"
    diff -r tree tree.ref >/dev/null || fail "the batches' tree differs from one run's"
    ;;
  *) fail "unknown recipe $recipe" ;;
esac
echo "ok: $recipe"
