#!/usr/bin/env bash
# A list of a million names (--files0-from): the time and the peak resident
# set of one run over it, beside the same names handed over as arguments
# by xargs -0 (as many runs as the argument space needs). The files are
# empty, 1000 a directory on the RAM disk, so that the figures are the
# list's and the names', not the data's (a million 4 KiB pages would be
# 4 GiB of RAM).
#
#   bench/names_bench.sh
#
# Rows (each the median of the rounds; memory: the largest of them):
#   --check --files0-from=list      every file opened and counted
#   --files0-from=list (in place)   every file found, nothing to strip
#   xargs -0 zarnel --check         the same names as arguments
#
# Environment:
#   ZARNEL              the binary (default build/zarnel in this checkout)
#   ZARNEL_BENCH_DIR    the tree and the list (default /dev/shm/zarnel-names)
#   ZARNEL_BENCH_NAMES  how many names (1000000)
#   ZARNEL_BENCH_ROUNDS rounds (3)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zarnel=${ZARNEL:-$root/build/zarnel}
dir=${ZARNEL_BENCH_DIR:-/dev/shm/zarnel-names}
names=${ZARNEL_BENCH_NAMES:-1000000}
rounds=${ZARNEL_BENCH_ROUNDS:-3}

die() {
  echo "names_bench: $*" >&2
  exit 1
}
[[ -x $zarnel ]] || die "no binary at $zarnel (build first)"
[[ -x /usr/bin/time ]] || die "no /usr/bin/time (apt-get install time)"
zarnel=$(cd "$(dirname "$zarnel")" && pwd)/$(basename "$zarnel")
mkdir -p "$dir"
export ZARNEL_DRIVES="C=$dir"

# The tree once: d0/f0 .. up to $names files, 1000 a directory.
if [[ ! -f $dir/list || $(tr -cd '\0' <"$dir/list" | wc -c) != "$names" ]]; then
  rm -rf "$dir/t" "$dir/list"
  mkdir -p "$dir/t"
  (
    cd "$dir/t"
    left=$names d=0
    while ((left > 0)); do
      n=$((left < 1000 ? left : 1000))
      mkdir "d$d"
      (cd "d$d" && seq -f 'f%g.txt' 0 $((n - 1)) | xargs touch)
      left=$((left - n)) d=$((d + 1))
    done
  )
  (cd "$dir" && find t -type f -print0) >"$dir/list.tmp"
  mv "$dir/list.tmp" "$dir/list"
fi

declare -A secs kib
# run NAME CMD: CMD in $dir under /usr/bin/time; its seconds and peak KiB.
run() {
  local out
  out=$(cd "$dir" && /usr/bin/time -f '%e %M' -o "$dir/.time" bash -c "$2" \
    </dev/null >/dev/null 2>"$dir/.err"; echo $?)
  [[ $out == 0 || $out == 123 ]] || die "failed ($out): $2 ($(tail -c 300 "$dir/.err"))"
  read -r s k <"$dir/.time"
  secs[$1]+="$s "
  ((k > ${kib[$1]:-0})) && kib[$1]=$k
  return 0
}

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '
  { v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rows=("--check --files0-from=list" "--files0-from=list (in place)"
  "xargs -0 zarnel --check")
cmds=("'$zarnel' --check --quiet --files0-from=list /cr"
  "'$zarnel' --quiet --files0-from=list /cr"
  "xargs -0 '$zarnel' --check --quiet /cr < list")
for ((r = 0; r < rounds; r++)); do
  for i in "${!rows[@]}"; do run "${rows[$i]}" "${cmds[$i]}"; done
done
printf '\n%s names, 1000 a directory, median of %d (peak: of one process)\n' \
  "$names" "$rounds"
for row in "${rows[@]}"; do
  printf '%-34s %8.2f s %8d KiB\n' "$row" "$(median "${secs[$row]}")" "${kib[$row]}"
done
