#!/usr/bin/env bash
# Filter benchmark: `zarnel /cr` against cat, tr -d '\r' and dos2unix, each
# from standard input to a file on the same disk as its data, best of a few
# runs, with seconds, GiB/s, peak memory and speed ratios to tr and cat.
#
#   bench/filter_bench.sh [all|tools|pty]
#
#   tools  the table of tools and data sets
#   pty    zarnel with its screen on a pseudo-terminal against no terminal
#          (screen lines on standard error, to a file): the cost of the
#          progress reports
#   all    both (the default)
#
# Environment:
#   ZARNEL              the binary (default build/zarnel in this checkout)
#   ZARNEL_BENCH_DIR    data and outputs (default /dev/shm/zarnel-bench);
#                       data is generated there once and reused
#   ZARNEL_BENCH_SIZE   bytes per data set, K/M/G suffixes allowed (1G);
#                       ZARNEL_BENCH_SIZE_CRLF, _LF, _BINARY set one each
#   ZARNEL_BENCH_RUNS   runs per measurement, the best counts (3)
#   ZARNEL_BENCH_GEN    the data generator (default: zarnel_bench_gen beside
#                       the binary's bench/, else compiled from bench/)
set -euo pipefail
export LC_ALL=C

mode=${1:-all}
case $mode in
  all | tools | pty) ;;
  *)
    sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zarnel=${ZARNEL:-$root/build/zarnel}
dir=${ZARNEL_BENCH_DIR:-/dev/shm/zarnel-bench}
runs=${ZARNEL_BENCH_RUNS:-3}

note() { printf '%s\n' "$*" >&2; }
die() {
  note "filter_bench: $*"
  exit 1
}

[[ -x $zarnel ]] || die "no zarnel binary at $zarnel (set ZARNEL)"
zarnel=$(cd "$(dirname "$zarnel")" && pwd)/$(basename "$zarnel")
mkdir -p "$dir"

bytes() { numfmt --from=iec "$1"; }
size_all=$(bytes "${ZARNEL_BENCH_SIZE:-1G}")
declare -A size=(
  [crlf]=$(bytes "${ZARNEL_BENCH_SIZE_CRLF:-$size_all}")
  [lf]=$(bytes "${ZARNEL_BENCH_SIZE_LF:-$size_all}")
  [binary]=$(bytes "${ZARNEL_BENCH_SIZE_BINARY:-$size_all}")
)
datasets=(crlf lf binary)

# Tools that may be missing: installed where that is possible, else left out.
have_or_install() {
  local cmd=$1 package=$2
  [[ -x $(command -v "$cmd" 2>/dev/null) ]] && return 0
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    note "installing $package"
    apt-get install -y "$package" >/dev/null 2>&1 || true
  fi
  [[ -x $(command -v "$cmd" 2>/dev/null) ]]
}

timer=/usr/bin/time
if ! have_or_install /usr/bin/time time; then
  timer=
  note "note: no /usr/bin/time; peak memory is not shown"
fi
have_dos2unix=1
if ! have_or_install dos2unix dos2unix; then
  have_dos2unix=0
  note "note: no dos2unix; left out"
fi

# --- data ------------------------------------------------------------------

generator() {
  local gen=${ZARNEL_BENCH_GEN:-$(dirname "$zarnel")/bench/zarnel_bench_gen}
  if [[ ! -x $gen ]]; then
    gen=$dir/zarnel_bench_gen
    if [[ ! -x $gen || $gen -ot $here/bench_gen.cc ||
      $gen -ot $here/bench_data.h ]]; then
      note "compiling the data generator"
      "${CXX:-c++}" -std=c++20 -O2 -I"$root" -o "$gen" "$here/bench_gen.cc"
    fi
  fi
  printf '%s\n' "$gen"
}

data_file() { printf '%s/%s-%s.dat' "$dir" "$1" "${size[$1]}"; }

make_data() {
  local gen="" name file
  for name in "${datasets[@]}"; do
    file=$(data_file "$name")
    [[ -f $file && $(stat -c %s "$file") == "${size[$name]}" ]] && continue
    [[ -n $gen ]] || gen=$(generator)
    note "generating $file"
    "$gen" "$name" "${size[$name]}" >"$file.tmp"
    mv "$file.tmp" "$file"
  done
}

# --- measuring -------------------------------------------------------------

# measure IN OUT WRAP CMD...: runs CMD from IN to OUT $runs times, through
# WRAP ("setsid": no controlling terminal; "pty": on a pseudo-terminal), and
# sets best_seconds and best_kib (peak resident set, "-" when unknown).
measure() {
  local in=$1 out=$2 wrap=$3
  shift 3
  local mem=$dir/.mem err=$dir/.err r t0 t1 s kib line
  best_seconds='' best_kib=-
  local cmd=("$@")
  [[ -n $timer ]] && cmd=("$timer" -f %M -o "$mem" "$@")
  for ((r = 0; r < runs; r++)); do
    rm -f "$out" "$mem"
    if [[ $wrap == pty ]]; then
      line="$(printf '%q ' "${cmd[@]}") < $(printf %q "$in") > $(printf %q "$out")"
      t0=$EPOCHREALTIME
      script -qfec "$line" /dev/null </dev/null >"$err" 2>&1 ||
        die "failed on a terminal: $* ($(tail -c 300 "$err"))"
      t1=$EPOCHREALTIME
    else
      t0=$EPOCHREALTIME
      setsid -w "${cmd[@]}" <"$in" >"$out" 2>"$err" ||
        die "failed: $* ($(tail -c 300 "$err"))"
      t1=$EPOCHREALTIME
    fi
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    if [[ -z $best_seconds ]] ||
      awk -v a="$s" -v b="$best_seconds" 'BEGIN { exit !(a < b) }'; then
      best_seconds=$s
    fi
    if [[ -s $mem ]]; then
      kib=$(tail -n 1 "$mem")
      if [[ $best_kib == - || $kib -gt $best_kib ]]; then best_kib=$kib; fi
    fi
  done
}

# --- the table -------------------------------------------------------------

# tool_command I: sets cmd to the words of tool I.
tool_command() {
  case $1 in
    0) cmd=("$zarnel" /cr) ;;
    1) cmd=(cat) ;;
    2) cmd=(tr -d $'\r') ;;
    3) cmd=(dos2unix -f) ;;
  esac
}

tools_table() {
  local names=("zarnel /cr" "cat" "tr -d '\r'")
  if ((have_dos2unix)); then names+=("dos2unix -f"); fi

  printf '\nbest of %d, standard input to a file in %s\n' "$runs" "$dir"
  printf '%-7s %-12s %9s %8s %9s %7s %7s\n' data tool seconds GiB/s \
    "peak MiB" "x tr" "x cat"
  local name file i out check
  local -a cmd
  for name in "${datasets[@]}"; do
    file=$(data_file "$name")
    local -a secs=() kibs=()
    for i in "${!names[@]}"; do
      out=$dir/out-$i
      tool_command "$i"
      measure "$file" "$out" setsid "${cmd[@]}"
      secs[i]=$best_seconds
      kibs[i]=$best_kib
      # Keep the outputs of zarnel and tr for the comparison.
      if [[ $i != 0 && $i != 2 ]]; then rm -f "$out"; fi
    done
    for i in "${!names[@]}"; do
      tool=${names[$i]} awk -v d="$name" -v s="${secs[$i]}" \
        -v k="${kibs[$i]}" -v tr="${secs[2]}" -v cat="${secs[1]}" \
        -v n="${size[$name]}" 'BEGIN {
          mib = k == "-" ? "-" : sprintf("%.1f", k / 1024)
          printf "%-7s %-12s %9.3f %8.2f %9s %7.2f %7.2f\n",
                 d, ENVIRON["tool"], s, n / s / 2^30, mib, tr / s, cat / s }'
    done
    if cmp -s "$dir/out-0" "$dir/out-2"; then
      check="zarnel's output equals tr's"
    else
      check="ZARNEL'S OUTPUT DIFFERS FROM TR'S"
      if [[ $name == crlf ]]; then failed=1; fi
    fi
    printf '%-7s %s\n' "" "$check"
    rm -f "$dir/out-0" "$dir/out-2"
  done
  printf '(x tr, x cat: speed relative to that tool; above 1 is faster)\n'
}

# --- the screen on a pseudo-terminal ---------------------------------------

pty_table() {
  if ! command -v script >/dev/null; then
    have_or_install script bsdutils ||
      {
        note "note: no script(1); the terminal comparison is left out"
        return
      }
  fi
  local file empty=$dir/empty.dat out=$dir/out-pty
  file=$(data_file crlf)
  : >"$empty"
  local file_s pty_s file0 pty0 file_k pty_k
  measure "$file" "$out" setsid "$zarnel" /cr
  file_s=$best_seconds file_k=$best_kib
  measure "$file" "$out" pty "$zarnel" /cr
  pty_s=$best_seconds pty_k=$best_kib
  measure "$empty" "$out" setsid "$zarnel" /cr
  file0=$best_seconds
  measure "$empty" "$out" pty "$zarnel" /cr
  pty0=$best_seconds
  rm -f "$out"

  printf '\nzarnel /cr on crlf, screen on a pseudo-terminal or none (best of %d)\n' \
    "$runs"
  printf '%-26s %9s %8s %9s\n' screen seconds GiB/s "peak MiB"
  awk -v fs="$file_s" -v ps="$pty_s" -v f0="$file0" -v p0="$pty0" \
    -v fk="$file_k" -v pk="$pty_k" -v n="${size[crlf]}" 'BEGIN {
      row("none: lines on stderr", fs, fk)
      row("pseudo-terminal", ps, pk)
      printf "%-26s %9.3f\n", "start, empty input: none", f0
      printf "%-26s %9.3f\n", "start, empty input: pty", p0
      net = fs - f0 > 0 && ps - p0 > 0 ? \
            sprintf("%.2f", (ps - p0) / (fs - f0)) : "n/a (too little data)"
      printf "pty / none: %.2f; without the start-up: %s\n", ps / fs, net
    }
    function row(name, s, k) {
      printf "%-26s %9.3f %8.2f %9s\n", name, s, n / s / 2^30,
             k == "-" ? "-" : sprintf("%.1f", k / 1024)
    }'
}

failed=0
make_data
printf 'zarnel: %s\n' "$zarnel"
printf 'data:' && for name in "${datasets[@]}"; do
  printf ' %s %s' "$name" "$(numfmt --to=iec "${size[$name]}")"
done && printf '\n'
[[ $mode == pty ]] || tools_table
[[ $mode == tools ]] || pty_table
exit "$failed"
