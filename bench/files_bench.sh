#!/usr/bin/env bash
# File benchmark: in-place conversion of many small files and of a few large
# ones, `zarnel DIR /cr` against `dos2unix` with all the names in one call,
# on a RAM disk and on the ordinary disk, best of a few runs.
#
#   bench/files_bench.sh
#
# Environment:
#   ZARNEL              the binary (default build/zarnel in this checkout)
#   ZARNEL_BENCH_RAM    directory on a RAM disk (default /dev/shm)
#   ZARNEL_BENCH_DISK   directory on the ordinary disk (default: the
#                       checkout's build directory)
#   ZARNEL_BENCH_RUNS   runs per measurement, the best counts (3)
#   SMALL_FILES, SMALL_SIZE, LARGE_FILES, LARGE_SIZE   the data sets
#                       (10000 files of 4096 bytes, 100 of 10 MiB)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zarnel=${ZARNEL:-$root/build/zarnel}
ram=${ZARNEL_BENCH_RAM:-/dev/shm}
disk=${ZARNEL_BENCH_DISK:-$root/build}
runs=${ZARNEL_BENCH_RUNS:-3}
small_files=${SMALL_FILES:-10000}
small_size=${SMALL_SIZE:-4096}
large_files=${LARGE_FILES:-100}
large_size=${LARGE_SIZE:-$((10 << 20))}

[ -x "$zarnel" ] || { echo "no binary at $zarnel (build first)" >&2; exit 1; }
if ! command -v dos2unix >/dev/null; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y -qq dos2unix >/dev/null 2>&1 || true
  fi
fi
have_dos2unix=$(command -v dos2unix >/dev/null && echo yes || echo no)

# One CRLF file of the given size: lines of 0 to 120 characters.
make_file() {
  awk -v size="$2" -v seed="$3" 'BEGIN {
    srand(seed); out = ""; n = 0
    while (n < size) {
      len = int(rand() * 121); line = ""
      for (i = 0; i < len; i++) line = line sprintf("%c", 32 + int(rand() * 95))
      line = line "\r\n"; out = out line; n += length(line)
      if (length(out) > 65536) { printf "%s", out; out = "" }
    }
    printf "%s", out
  }' | head -c "$2" > "$1"
}

# A template directory of count copies of one generated file.
make_template() {
  local tdir=$1 count=$2 size=$3
  rm -rf "$tdir"
  mkdir -p "$tdir"
  make_file "$tdir/.seed" "$size" 7
  for ((i = 0; i < count; i++)); do
    cp "$tdir/.seed" "$tdir/f$i.txt"
  done
  rm "$tdir/.seed"
}

# Best wall time in seconds of a command over fresh copies of the template.
best_of() {
  local tdir=$1 work=$2
  shift 2
  local best=""
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work"
    cp -r "$tdir" "$work"
    sync
    local t0 t1
    t0=$(date +%s.%N)
    "$@" "$work" >/dev/null 2>&1 </dev/null
    t1=$(date +%s.%N)
    local t
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  rm -rf "$work"
  echo "$best"
}

run_zarnel() { setsid -w "$zarnel" "$1" /cr; }
run_dos2unix() { dos2unix -q "$1"/*; }

# Checks once that both give the same files.
check_same() {
  local tdir=$1 base=$2
  rm -rf "$base.z" "$base.d"
  cp -r "$tdir" "$base.z"
  cp -r "$tdir" "$base.d"
  run_zarnel "$base.z" >/dev/null 2>&1 </dev/null
  if [ "$have_dos2unix" = yes ]; then
    run_dos2unix "$base.d" >/dev/null 2>&1
  else
    for f in "$base.d"/*; do tr -d '\r' < "$f" > "$f.t" && mv "$f.t" "$f"; done
  fi
  if diff -rq "$base.z" "$base.d" >/dev/null; then echo same; else echo DIFFERENT; fi
  rm -rf "$base.z" "$base.d"
}

command -v bc >/dev/null || { echo "bc is needed" >&2; exit 1; }

printf '%-6s %-18s %12s %12s %12s %10s %8s\n' disk set zarnel dos2unix \
  "per file z" "per file d" ratio
for where in ram disk; do
  base=${!where}/zarnel-files-bench
  mkdir -p "$base"
  for set in small large; do
    if [ $set = small ]; then count=$small_files size=$small_size
    else count=$large_files size=$large_size; fi
    tdir=$base/template-$set
    make_template "$tdir" "$count" "$size"
    same=$(check_same "$tdir" "$base/check")
    tz=$(best_of "$tdir" "$base/work" run_zarnel)
    if [ "$have_dos2unix" = yes ]; then
      td=$(best_of "$tdir" "$base/work" run_dos2unix)
    else
      td=0
    fi
    pz=$(echo "$tz / $count * 1000000" | bc -l)
    pd=$(echo "$td / $count * 1000000" | bc -l)
    ratio=$( [ "$td" != 0 ] && echo "$tz / $td" | bc -l || echo 0)
    printf '%-6s %-18s %11.3fs %11.3fs %10.0fus %8.0fus %8.2f  %s\n' \
      "$where" "$count x $size" "$tz" "$td" "$pz" "$pd" "$ratio" "$same"
    rm -rf "$tdir"
  done
  rmdir "$base" 2>/dev/null || true
done
echo "ratio: zarnel's time over dos2unix's (below 1 is faster)"
