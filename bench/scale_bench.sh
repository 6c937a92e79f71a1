#!/usr/bin/env bash
# At scale: many files converted by parallel runs, and the filter as one
# step of a pipeline split by GNU parallel, each row against the plain way
# of doing the same, in interleaved rounds (median of the rounds).
#
#   bench/scale_bench.sh [files|pipe|all]
#
#   files  a tree of small CRLF files on the RAM disk, converted in place:
#          xargs -n 1 one run after the other, xargs -P $(nproc) -n 1, and
#          one directory batch a directory (find -type d, -P $(nproc))
#   pipe   1 GiB of CRLF text from the RAM disk to a file on it: zarnel /cr
#          alone, under parallel --pipe --block 64M -k, under
#          parallel --pipepart --block 64M -k, each split as a file
#          (--cat, in the data directory), and parallel --pipe with cat
#          (what parallel costs by itself); each output compared with the
#          one of zarnel alone
#   all    both (the default)
#
# Environment:
#   ZARNEL              the binary (default build/zarnel in this checkout)
#   ZARNEL_BENCH_DIR    data and outputs (default /dev/shm/zarnel-scale)
#   ZARNEL_BENCH_ROUNDS rounds (3)
#   ZARNEL_BENCH_SIZE   bytes of the pipe rows' text, K/M/G suffixes (1G)
#   ZARNEL_BENCH_TREE   directories x files in each (100x100, of 4 KiB)
set -euo pipefail
export LC_ALL=C

mode=${1:-all}
case $mode in
  all | files | pipe) ;;
  *)
    sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zarnel=${ZARNEL:-$root/build/zarnel}
dir=${ZARNEL_BENCH_DIR:-/dev/shm/zarnel-scale}
rounds=${ZARNEL_BENCH_ROUNDS:-3}
size=$(numfmt --from=iec "${ZARNEL_BENCH_SIZE:-1G}")
tree=${ZARNEL_BENCH_TREE:-100x100}
jobs=$(nproc)

die() {
  echo "scale_bench: $*" >&2
  exit 1
}
[[ -x $zarnel ]] || die "no binary at $zarnel (build first)"
zarnel=$(cd "$(dirname "$zarnel")" && pwd)/$(basename "$zarnel")
mkdir -p "$dir"
export ZARNEL_DRIVES="C=$dir"

if [[ $mode != files ]] && ! command -v parallel >/dev/null; then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    apt-get install -y -qq parallel >/dev/null 2>&1 || true
  fi
  command -v parallel >/dev/null || die "no GNU parallel (apt-get install parallel)"
fi

# run NAME CMD: runs the shell command CMD in $dir, adds its seconds to the
# samples of NAME.
declare -A samples
run() {
  local t0 t1
  t0=$EPOCHREALTIME
  (cd "$dir" && bash -c "$2") </dev/null >/dev/null 2>"$dir/.err" ||
    die "failed: $2 ($(tail -c 300 "$dir/.err"))"
  t1=$EPOCHREALTIME
  samples[$1]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') "
}

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '
  { v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# table BASE ROW...: each row's median seconds, and its time against BASE's.
table() {
  local base row m b
  base=$(median "${samples[$1]}")
  for row in "$@"; do
    m=$(median "${samples[$row]}")
    awk -v r="$row" -v m="$m" -v b="$base" -v n="$3" \
      'BEGIN { printf "%-56s %8.3f s %6.2fx\n", r, m, m / b }'
  done
}

files_rows() {
  local dirs=${tree%x*} per=${tree#*x} d f
  printf '\n%s directories x %s files of 4 KiB, in place, median of %d, %d jobs\n' \
    "$dirs" "$per" "$rounds" "$jobs"
  local line
  line=$(printf 'a line of a DOS text, about sixty characters long, and so on%b' '\r\n')
  local block=""
  while ((${#block} < 4096)); do block+=$line; done
  block=${block:0:4094}$'\r\n'
  rm -rf "$dir/tree.ref"
  for ((d = 0; d < dirs; d++)); do
    mkdir -p "$dir/tree.ref/d$d"
    for ((f = 0; f < per; f++)); do
      printf '%s' "$block" >"$dir/tree.ref/d$d/f$f.txt"
    done
  done
  local names=("xargs -n 1, one run after the other"
    "xargs -P $jobs -n 1"
    "one directory batch a directory, -P $jobs")
  local cmds=("find tree -type f -print0 | xargs -0 -n 1 '$zarnel' /cr"
    "find tree -type f -print0 | xargs -0 -P $jobs -n 1 '$zarnel' /cr"
    "find tree -type f -printf '%h\\0' | sort -zu | xargs -0 -P $jobs -n 1 '$zarnel' /cr")
  local r i
  for ((r = 0; r < rounds; r++)); do
    for i in "${!cmds[@]}"; do
      rm -rf "$dir/tree" && cp -a "$dir/tree.ref" "$dir/tree"
      run "${names[$i]}" "${cmds[$i]}"
      if grep -rlq $'\r' "$dir/tree"; then die "a CR left after: ${cmds[$i]}"; fi
    done
  done
  rm -rf "$dir/tree" "$dir/tree.ref"
  table "${names[@]}"
}

pipe_rows() {
  local data=$dir/crlf-$size.dat gen
  if [[ ! -f $data || $(stat -c %s "$data") != "$size" ]]; then
    gen=$(dirname "$zarnel")/bench/zarnel_bench_gen
    if [[ ! -x $gen ]]; then
      gen=$dir/zarnel_bench_gen
      "${CXX:-c++}" -std=c++20 -O2 -I"$root" -o "$gen" "$here/bench_gen.cc"
    fi
    "$gen" crlf "$size" >"$data.tmp" && mv "$data.tmp" "$data"
  fi
  printf '\n%s bytes of CRLF text to a file, median of %d\n' "$size" "$rounds"
  local names=("zarnel /cr alone"
    "parallel --pipe --block 64M -k zarnel /cr"
    "parallel --pipepart --block 64M -k zarnel /cr"
    "parallel --pipe --block 64M -k --cat 'zarnel /cr < {}'"
    "parallel --pipe --block 64M -k cat")
  local z="'$zarnel' /cr" d="'$data'"
  local cmds=("$z < $d > out0"
    "parallel --pipe --block 64M -k $z < $d > out1"
    "parallel --pipepart -a $d --block 64M -k $z > out2"
    "TMPDIR=. parallel --pipe --block 64M -k --cat \"$z < {}\" < $d > out3"
    "parallel --pipe --block 64M -k cat < $d > out4")
  local r i
  for ((r = 0; r < rounds; r++)); do
    for i in "${!cmds[@]}"; do
      run "${names[$i]}" "${cmds[$i]}"
    done
    cmp -s "$dir/out0" "$dir/out1" || die "parallel --pipe: another output"
    cmp -s "$dir/out0" "$dir/out2" || die "parallel --pipepart: another output"
    cmp -s "$dir/out0" "$dir/out3" || die "parallel --cat: another output"
    rm -f "$dir"/out[0-4]
  done
  table "${names[@]}"
}

if [[ $mode != pipe ]]; then files_rows; fi
if [[ $mode != files ]]; then pipe_rows; fi
printf '(x: time against the first row of the table)\n'
