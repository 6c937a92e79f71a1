#!/usr/bin/env bash
# Tree benchmark: a tree of small CRLF files converted in place through the
# Unix form (`--recursive`, and `find -exec ... --in-place {} +`) and
# checked (`--check`), beside one dos2unix over the same names and
# `xargs -P<cores> -n64 dos2unix`; best of a few runs, fresh copies each.
#
#   bench/tree_bench.sh
#
# Environment:
#   ZARNEL              the binary (default build/zarnel in this checkout)
#   ZARNEL_BENCH_DIR    where the tree goes (default /dev/shm, a RAM disk)
#   ZARNEL_BENCH_RUNS   runs per measurement, the best counts (3)
#   TREE_DIRS, TREE_FILES, TREE_SIZE   the tree (40 directories of 50 files
#                       of 2048 bytes)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zarnel=${ZARNEL:-$root/build/zarnel}
base=${ZARNEL_BENCH_DIR:-/dev/shm}
runs=${ZARNEL_BENCH_RUNS:-3}
dirs=${TREE_DIRS:-40}
files=${TREE_FILES:-50}
size=${TREE_SIZE:-2048}
cores=$(nproc)

[ -x "$zarnel" ] || { echo "no binary at $zarnel (build first)" >&2; exit 1; }
zarnel=$(realpath "$zarnel")
work=$(mktemp -d "$base/tree-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The template: lines of 30 characters and CR LF.
mkdir -p "$work/template"
line=$(printf '%030d' 0)
awk -v size="$size" -v line="$line" 'BEGIN {
  while (n < size) { printf "%s\r\n", line; n += length(line) + 2 } }' |
  head -c "$size" > "$work/seed"
for ((d = 0; d < dirs; d++)); do
  mkdir -p "$work/template/d$d"
  for ((f = 0; f < files; f++)); do cp "$work/seed" "$work/template/d$d/f$f.txt"; done
done

# Seconds of the best of the runs of a command in a fresh copy of the tree
# (or of the tree named third: "converted", the tree once converted).
best() {
  local best_s="" what=$2 from=$work/${3:-template}
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/tree"
    cp -a "$from" "$work/tree"
    local t0 t1
    t0=$(date +%s.%N)
    (cd "$work/tree" && export ZARNEL_DRIVES="C=$work/tree" && eval "$1") \
      >/dev/null 2>&1 || true
    t1=$(date +%s.%N)
    # A row that converted nothing (a failing run) would look fast.
    if [ "$what" = convert ] && grep -rlq $'\r' "$work/tree"; then
      echo "FAILED: $1 left CRs behind" >&2
      exit 1
    fi
    best_s=$(awk -v a="$t0" -v b="$t1" -v best="$best_s" 'BEGIN {
      t = b - a; if (best == "" || t < best) best = t; printf "%.3f", best }')
  done
  echo "$best_s"
}

echo "tree: $dirs directories x $files files of $size bytes in $base, $cores processors"
printf '%-44s %8s\n' "command" "seconds"
row() { printf '%-44s %8s\n' "$1" "$(best "$2" "${3:-convert}" "${4:-}")"; }
row "zarnel --recursive --quiet /cr ." "'$zarnel' --recursive --quiet /cr ."
row "zarnel --check --recursive /cr ." "'$zarnel' --check --recursive /cr ." check
row "find -exec zarnel --in-place /cr {} +" \
  "find . -type f -exec '$zarnel' --in-place --quiet /cr {} +"
if command -v dos2unix >/dev/null; then
  row "dos2unix, one run over every name" \
    "find . -type f -print0 | xargs -0 dos2unix -q"
  row "xargs -P$cores -n64 dos2unix" \
    "find . -type f -print0 | xargs -0 -P$cores -n64 dos2unix -q"
else
  echo "(dos2unix is not installed: its rows are left out)"
fi

# A converted tree again: nothing to strip, so nothing is written; it costs
# about what --check of it costs.
cp -a "$work/template" "$work/converted"
(cd "$work/converted" && ZARNEL_DRIVES="C=$work/converted" \
  "$zarnel" --recursive --quiet /cr . >/dev/null 2>&1)
row "converted tree: zarnel --recursive again" \
  "'$zarnel' --recursive --quiet /cr ." convert converted
row "converted tree: zarnel --check --recursive" \
  "'$zarnel' --check --recursive /cr ." check converted
