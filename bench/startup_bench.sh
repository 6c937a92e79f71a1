#!/usr/bin/env bash
# Start-up benchmark: many single-file runs in a pseudo-terminal that never
# answers anything (script(1) with its output thrown away), as
# `find -exec zarnel {} /cr \;` runs them: `zarnel small.txt /cr` against
# `dos2unix -q small.txt`; the same two as filters onto the terminal, which
# write no file (an in-place run of zarnel also syncs the file and its
# directory to the disk, which dos2unix does not); `/bin/true`, the cost of
# starting any program. Best of a few rounds.
#
#   bench/startup_bench.sh
#
# Environment:
#   ZARNEL              the binary (default build/zarnel in this checkout)
#   ZARNEL_OTHER        a second zarnel binary to compare, e.g. an older one
#   ZARNEL_BENCH_RUNS   runs per round (200)
#   ZARNEL_BENCH_ROUNDS rounds, the best counts (3)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zarnel=${ZARNEL:-$root/build/zarnel}
other=${ZARNEL_OTHER:-}
runs=${ZARNEL_BENCH_RUNS:-200}
rounds=${ZARNEL_BENCH_ROUNDS:-3}

[ -x "$zarnel" ] || { echo "no binary at $zarnel (build first)" >&2; exit 1; }
command -v script >/dev/null || { echo "needs script(1)" >&2; exit 1; }
if ! command -v dos2unix >/dev/null; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y -qq dos2unix >/dev/null 2>&1 || true
  fi
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'one\r\ntwo\r\n' >"$dir/small.txt"

# Seconds for $runs runs of the command line in one pseudo-terminal session.
session() {
  local line=$1 result=$dir/result
  rm -f "$result"
  script -qfec "cd '$dir' && export ZARNEL_DRIVES='C=$dir' &&
    s=\$(date +%s%N) && for i in \$(seq $runs); do $line; done &&
    e=\$(date +%s%N) && echo \$((e - s)) >'$result'" /dev/null \
    </dev/null >/dev/null 2>&1 || true
  [ -s "$result" ] || { echo "the session for '$line' failed" >&2; exit 1; }
  awk -v ns="$(cat "$result")" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

best() {
  local line=$1 b="" t
  for ((r = 0; r < rounds; r++)); do
    t=$(session "$line")
    if [ -z "$b" ] || awk -v a="$t" -v b="$b" 'BEGIN { exit !(a < b) }'; then
      b=$t
    fi
  done
  echo "$b"
}

echo "| program | $runs runs | per run | vs dos2unix |"
echo "|---|---|---|---|"
base="" filter_base=""
if command -v dos2unix >/dev/null; then
  base=$(best "dos2unix -q small.txt")
  filter_base=$(best "dos2unix -q <small.txt")
fi
row() {
  local name=$1 s=$2 b=${3-$base}
  awk -v n="$name" -v s="$s" -v b="$b" -v runs="$runs" 'BEGIN {
    ratio = b == "" ? "-" : sprintf("%.2f", s / b)
    printf "| %s | %.3f s | %.2f ms | %s |\n", n, s, s * 1000 / runs, ratio
  }'
}
row "zarnel small.txt /cr" "$(best "'$zarnel' small.txt /cr")"
if [ -n "$other" ]; then
  row "$other small.txt /cr" "$(best "'$other' small.txt /cr")"
fi
[ -n "$base" ] && row "dos2unix -q small.txt" "$base"
row "zarnel /cr < small.txt" "$(best "'$zarnel' /cr <small.txt")" "$filter_base"
if [ -n "$other" ]; then
  row "$other /cr < small.txt" "$(best "'$other' /cr <small.txt")" \
    "$filter_base"
fi
[ -n "$filter_base" ] && row "dos2unix -q < small.txt" "$filter_base" \
  "$filter_base"
row "/bin/true" "$(best /bin/true)"
