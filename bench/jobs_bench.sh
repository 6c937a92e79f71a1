#!/usr/bin/env bash
# --jobs benchmark: in-place conversion of many small CRLF files by the
# Unix form with every processor and with one, beside one dos2unix over
# the same names and `xargs -P<cores> -n64 dos2unix`. The commands take
# turns within each round (a fresh copy of the files for every run) and
# each row is the median of the rounds, with the lowest and highest.
#
#   bench/jobs_bench.sh
#
# Environment:
#   ZARNEL              the binary (default build/zarnel in this checkout)
#   ZARNEL_BENCH_RUNS   rounds (5)
#   RAM_DIR, DISK_DIR   a RAM disk and an ordinary disk (/dev/shm, /var/tmp)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zarnel=${ZARNEL:-$root/build/zarnel}
runs=${ZARNEL_BENCH_RUNS:-5}
ram=${RAM_DIR:-/dev/shm}
disk=${DISK_DIR:-/var/tmp}
cores=$(nproc)

[ -x "$zarnel" ] || { echo "no binary at $zarnel (build first)" >&2; exit 1; }
zarnel=$(realpath "$zarnel")
command -v dos2unix >/dev/null || { echo "dos2unix is not installed" >&2; exit 1; }
top_ram=$(mktemp -d "$ram/jobs-bench-XXXXXX")
top_disk=$(mktemp -d "$disk/jobs-bench-XXXXXX")
trap 'rm -rf "$top_ram" "$top_disk"' EXIT

# A template of dirs directories of files files of size bytes under base;
# dirs 0 puts the files straight in the top directory.
make_template() {
  local base=$1 dirs=$2 files=$3 size=$4 work
  work=$(mktemp -d "$base/set-XXXXXX")
  awk -v size="$size" 'BEGIN {
    while (n < size) { printf "%030d\r\n", n; n += 32 } }' |
    head -c "$size" > "$work/seed"
  mkdir -p "$work/template"
  if [ "$dirs" -eq 0 ]; then
    for ((f = 0; f < files; f++)); do cp "$work/seed" "$work/template/f$f.txt"; done
  else
    for ((d = 0; d < dirs; d++)); do
      mkdir -p "$work/template/d$d"
      for ((f = 0; f < files; f++)); do cp "$work/seed" "$work/template/d$d/f$f.txt"; done
    done
  fi
  echo "$work"
}

# Seconds of one run of a command in a fresh copy of work's template.
one_run() {
  local work=$1 cmd=$2 t0 t1
  rm -rf "$work/tree"
  cp -r "$work/template" "$work/tree"
  sync -f "$work/tree" 2>/dev/null || true
  t0=$(date +%s.%N)
  (cd "$work/tree" && export ZARNEL_DRIVES="C=$work/tree" && eval "$cmd") \
    >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  # A run that converted nothing (a failure) would look fast.
  if grep -rlq $'\r' "$work/tree"; then
    echo "FAILED: $cmd left CRs behind" >&2
    exit 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

names=("zarnel --recursive --jobs=$cores" "zarnel --recursive --jobs=1"
       "xargs -P$cores -n64 dos2unix" "one dos2unix over every name")
cmds=("'$zarnel' --recursive --quiet --jobs=$cores /cr ."
      "'$zarnel' --recursive --quiet --jobs=1 /cr ."
      "find . -type f -print0 | xargs -0 -P$cores -n64 dos2unix -q"
      "find . -type f -print0 | xargs -0 dos2unix -q")

# median low high of the numbers on standard input
stats() { sort -g | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'; }

bench() {
  local title=$1 work=$2 i r
  local -a times
  for i in "${!cmds[@]}"; do times[i]=""; done
  for ((r = 0; r < runs; r++)); do
    for i in "${!cmds[@]}"; do
      times[i]+="$(one_run "$work" "${cmds[i]}")"$'\n'
    done
  done
  echo "$title ($runs rounds, $cores processors)"
  printf '  %-34s %8s %8s %8s %14s %10s\n' command median low high \
    "x one dos2unix" "x xargs"
  local one xargs_m
  one=$(printf '%s' "${times[3]}" | stats | cut -d' ' -f1)
  xargs_m=$(printf '%s' "${times[2]}" | stats | cut -d' ' -f1)
  for i in "${!cmds[@]}"; do
    read -r m lo hi < <(printf '%s' "${times[i]}" | stats)
    printf '  %-34s %8s %8s %8s %14s %10s\n' "${names[i]}" "$m" "$lo" "$hi" \
      "$(awk -v a="$m" -v b="$one" 'BEGIN { printf "%.2f", a / b }')" \
      "$(awk -v a="$m" -v b="$xargs_m" 'BEGIN { printf "%.2f", a / b }')"
  done
}

bench "RAM disk, a tree of 100 x 100 x 4 KiB" "$(make_template "$top_ram" 100 100 4096)"
bench "RAM disk, one directory of 10,000 x 4 KiB" "$(make_template "$top_ram" 0 10000 4096)"
bench "ordinary disk ($disk), a tree of 10 x 1,000 x 4 KiB" \
  "$(make_template "$top_disk" 10 1000 4096)"
