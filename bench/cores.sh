#!/usr/bin/env bash
# Every core on every disk: each row beside its peer, the two run in turn
# in every round (a fresh copy of the files for each run), median of the
# rounds with the spread (half the range, in % of the median), and the
# ratio of the medians. A busy machine slows both sides of a row; read the
# ratios. The load average before and after the run is printed with it.
#
#   bench/cores.sh
#
# Rows (ZARNEL_BENCH_ONLY, a regular expression over these keys):
#   jobs      --jobs=1,2,4,8,15 over a tree of 10 x 1,000 x 4 KiB on the
#             ordinary disk, each against xargs -P<cores> -n64 dos2unix
#   tree      the default jobs against the same xargs form: the tree and one
#             directory of 10,000, on the ordinary disk and the RAM disk
#   check     --check --recursive against rg -c '\r' and grep -rlc $'\r'
#             (1 % of the files hold CRs), both disks
#   one       one small file: the Unix form against the DOS form, and the
#             threads each starts (strace -f -c)
#   filter    the filter's calls of ioctl for 64 MiB to a file (strace -c)
#   mem       the peak resident set of --recursive and --check over
#             ZARNEL_BENCH_MANY files on the RAM disk (100,000 by default)
#   start     one file converted in a directory of 10,000, both disks,
#             against dos2unix
#
# Environment:
#   ZARNEL              the binary (default build/zarnel in this checkout)
#   ZARNEL_BENCH_ROUNDS rounds (5)
#   ZARNEL_BENCH_RAM    a directory on a RAM disk (/dev/shm)
#   ZARNEL_BENCH_DISK   a directory on the ordinary disk (/var/tmp)
#   ZARNEL_BENCH_MANY   files of the memory rows (100000)
#   ZARNEL_BENCH_DISKS  the disks of the tree, check and start rows
#                       ("disk ram")
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zarnel=${ZARNEL:-$root/build/zarnel}
rounds=${ZARNEL_BENCH_ROUNDS:-5}
ram=${ZARNEL_BENCH_RAM:-/dev/shm}
disk=${ZARNEL_BENCH_DISK:-/var/tmp}
many=${ZARNEL_BENCH_MANY:-100000}
only=${ZARNEL_BENCH_ONLY:-.}
disks=${ZARNEL_BENCH_DISKS:-disk ram}
cores=$(nproc)
[ -x "$zarnel" ] || { echo "no binary at $zarnel (build first)" >&2; exit 1; }
zarnel=$(realpath "$zarnel")
for tool in dos2unix rg strace; do
  command -v "$tool" >/dev/null || { echo "cores.sh needs $tool" >&2; exit 1; }
done
want() { [[ $1 =~ $only ]]; }

top_ram=$(mktemp -d "$ram/cores-bench-XXXXXX")
top_disk=$(mktemp -d "$disk/cores-bench-XXXXXX")
trap 'rm -rf "$top_ram" "$top_disk"' EXIT

# make_set DIR DIRS FILES [CR_EVERY]: DIRS directories of FILES files of
# 4 KiB CRLF text (DIRS 0: all in DIR itself); with CR_EVERY, only every
# CR_EVERY-th file holds CRs, the others LF only.
make_set() {
  local dir=$1 dirs=$2 files=$3 every=${4:-1}
  mkdir -p "$dir"
  if [ "$dirs" -gt 0 ]; then
    for ((d = 0; d < dirs; d++)); do mkdir -p "$dir/d$d"; done
  fi
  # One process writes them all: a copy each would take minutes at scale.
  awk -v dir="$dir" -v dirs="$dirs" -v files="$files" -v every="$every" '
    BEGIN {
      while (n < 4096) { crlf = crlf sprintf("%030d\r\n", n); n += 32 }
      lf = crlf; gsub(/\r/, "", lf)
      for (d = 0; d < (dirs > 0 ? dirs : 1); d++)
        for (f = 0; f < files; f++) {
          path = dir (dirs > 0 ? "/d" d : "") "/f" f ".txt"
          printf "%s", (f % every == 0 ? crlf : lf) > path
          close(path)
        }
    }'
}

# run_one TEMPLATE CMD: seconds of CMD in a fresh copy of TEMPLATE
# (ZARNEL_DRIVES set to it); in TEMPLATE itself when it ends in /keep
# (the rows that write nothing).
run_one() {
  local tpl=$1 cmd=$2 work t0 t1
  if [[ $tpl == */keep ]]; then
    work=$tpl
  else
    work=$tpl.run
    rm -rf "$work"
    cp -r "$tpl" "$work"
    sync -f "$work" 2>/dev/null || true
  fi
  t0=$(date +%s.%N)
  (cd "$work" && export ZARNEL_DRIVES="C=$work" && eval "$cmd") \
    >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.5f", b - a }'
}

# median spread% of the numbers on standard input
stats() { sort -g | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.5f %.0f\n", m, (m > 0 ? 50 * (v[NR] - v[1]) / m : 0) }'; }

# row TITLE PER TEMPLATE "ZARNEL CMD" "PEER NAME" "PEER CMD" [more peers]:
# the commands in turn, rounds times; per: files the time is divided by.
row() {
  local title=$1 per=$2 tpl=$3 r i
  shift 3
  local -a cmds=() names=() times=()
  cmds+=("$1"); names+=(zarnel); shift
  while [ $# -gt 0 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  for i in "${!cmds[@]}"; do times[i]=""; done
  # A round first that is not counted: the files' pages and the programs'
  # own in the cache alike.
  for i in "${!cmds[@]}"; do run_one "$tpl" "${cmds[i]}" >/dev/null; done
  for ((r = 0; r < rounds; r++)); do
    for i in "${!cmds[@]}"; do
      times[i]+="$(run_one "$tpl" "${cmds[i]}")"$'\n'
    done
  done
  local m0 s0 m s
  read -r m0 s0 < <(printf '%s' "${times[0]}" | stats)
  printf '%-48s %9.1f us ±%3s%%' "$title" \
    "$(awk -v m="$m0" -v n="$per" 'BEGIN { print m * 1e6 / n }')" "$s0"
  for ((i = 1; i < ${#cmds[@]}; i++)); do
    read -r m s < <(printf '%s' "${times[i]}" | stats)
    printf '  | %s %.1f ±%s%% ratio %.2f' "${names[i]}" \
      "$(awk -v m="$m" -v n="$per" 'BEGIN { print m * 1e6 / n }')" "$s" \
      "$(awk -v a="$m0" -v b="$m" 'BEGIN { print a / b }')"
  done
  echo
}

z="'$zarnel'"
xargs_form="find . -type f -print0 | xargs -0 -P$cores -n64 dos2unix -q"
echo "cores.sh: $rounds rounds, $cores processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "times: us a file (a run for one-file rows), median ± spread; ratio: zarnel over the peer"

if want jobs || { want tree && [[ $disks == *disk* ]]; }; then
  make_set "$top_disk/tree" 10 1000
fi
if want jobs; then
  for j in 1 2 4 8 15; do
    row "disk tree 10x1000, --jobs=$j" 10000 "$top_disk/tree" \
      "$z --recursive --quiet --jobs=$j /cr ." "xargs -P$cores" "$xargs_form"
  done
fi
if want tree; then
  [[ $disks == *disk* ]] && make_set "$top_disk/flat" 0 10000
  make_set "$top_ram/tree" 10 1000
  make_set "$top_ram/flat" 0 10000
  for where in $disks; do
    base=$top_disk
    [ $where = ram ] && base=$top_ram
    row "$where tree 10x1000, default jobs" 10000 "$base/tree" \
      "$z --recursive --quiet /cr ." "xargs -P$cores" "$xargs_form"
    row "$where one directory of 10,000, default jobs" 10000 "$base/flat" \
      "$z --recursive --quiet /cr ." "xargs -P$cores" "$xargs_form"
  done
fi
if want check; then
  for where in $disks; do
    base=$top_disk
    [ $where = ram ] && base=$top_ram
    make_set "$base/ctree/keep" 10 1000 100
    row "$where --check, tree 10x1000, 1 % with CRs" 10000 \
      "$base/ctree/keep" "$z --check --recursive --quiet /cr ." \
      "rg -c" "rg -c '\r' ." "grep -rlc" "grep -rlc \$'\r' ."
    row "$where --check --jobs=1, the same" 10000 "$base/ctree/keep" \
      "$z --check --recursive --quiet --jobs=1 /cr ." "rg -c" "rg -c '\r' ."
  done
fi
if want one; then
  mkdir -p "$top_disk/one"
  printf 'a\r\nb\r\n' > "$top_disk/one/small.txt"
  row "one file, disk: --in-place /cr small.txt" 1 "$top_disk/one" \
    "$z --in-place /cr small.txt" "DOS form" "$z small.txt /cr" \
    "dos2unix" "dos2unix -q small.txt"
  for form in "--in-place /cr small.txt" "small.txt /cr"; do
    (cd "$top_disk/one" && printf 'a\r\n' > small.txt &&
      ZARNEL_DRIVES="C=$top_disk/one" strace -f -c -o "$top_disk/one.st" \
        "$zarnel" $form >/dev/null 2>&1) || true
    printf '%-48s %s threads started\n' "threads of zarnel $form" \
      "$(awk '$NF == "clone3" || $NF == "clone" { n += $4 } END { print n + 0 }' \
        "$top_disk/one.st")"
  done
fi
if want filter; then
  head -c $((64 << 20)) /dev/zero | tr '\0' 'a' | fold -w 62 |
    sed 's/$/\r/' > "$top_ram/big.txt"
  strace -c -o "$top_ram/filter.st" "$zarnel" /cr <"$top_ram/big.txt" \
    >"$top_ram/big.out" 2>/dev/null || true
  printf '%-48s %s ioctl, %s write\n' "filter, 64 MiB to a file: calls" \
    "$(awk '$NF == "ioctl" { print $4 }' "$top_ram/filter.st")" \
    "$(awk '$NF == "write" { print $4 }' "$top_ram/filter.st")"
  rm -f "$top_ram/big.txt" "$top_ram/big.out"
fi
if want mem; then
  make_set "$top_ram/many" $((many / 1000)) 1000 100
  for what in "--recursive" "--check --recursive"; do
    rm -rf "$top_ram/many.run"
    cp -r "$top_ram/many" "$top_ram/many.run"
    (cd "$top_ram/many.run" && ZARNEL_DRIVES="C=$top_ram/many.run" \
      /usr/bin/time -f %M -o "$top_ram/mem" "$zarnel" --quiet $what /cr . \
      >/dev/null 2>&1) || true
    printf '%-48s %s KiB peak (limit 49152)\n' "memory, $what over $many files" \
      "$(tail -n 1 "$top_ram/mem")"
  done
  rm -rf "$top_ram/many" "$top_ram/many.run"
fi
if want start; then
  for where in $disks; do
    base=$top_disk
    [ $where = ram ] && base=$top_ram
    make_set "$base/big" 0 10000 1000000
    printf 'a\r\nb\r\n' > "$base/big/small.txt"
    row "$where start-up: small.txt /cr among 10,000" 1 "$base/big" \
      "$z small.txt /cr" "dos2unix" "dos2unix -q small.txt"
  done
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
