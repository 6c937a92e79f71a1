#!/usr/bin/env bash
# Every case users feel, side by side with its peer or its limit, in one
# interleaved run: each round runs every command once, so a noisy machine
# slows both sides of a ratio alike. Prints the median and the spread
# (half the range, in % of the median) of the rounds.
#
#   bench/all.sh
#
# Rows:
#   filter      zarnel /cr from a file to a file, to NUL, to a pipe and from
#               a pipe, against the 32 KiB read-strip-write loop (strip_loop:
#               the program's own kernel and nothing around it), with cat,
#               tr -d '\r' and dos2unix beside it
#   in place    a directory of small files converted in place, on the RAM
#               disk and on the ordinary disk, against dos2unix
#   start-up    one `zarnel small.txt /cr` in a directory of one file and in
#               one of 10,000, against `dos2unix small.txt` (on the RAM disk,
#               so that the figure is the start-up, not the disk)
#   calls       (with strace) the system calls one more small file costs
#               in place, beside dos2unix's
#   diskdirty   the in-place row on the ordinary disk while another
#               program's 512 MiB wait unwritten on it, as in the dirty row
#               below: the batches then flush each file on its own
#   dirty       one small file in place on the ordinary disk while another
#               program's 512 MiB wait unwritten on it (a dd without sync,
#               anew before every command), against dos2unix in the same
#               state; the Dirty of /proc/meminfo after each run shows that
#               the data stayed unwritten
#   memory      the peak resident set of one in-place batch over a directory
#               of 100,000 small files (half of them long names) on the RAM
#               disk, against its limit; and the same batch stopped five
#               times for 50 ms while it works (by its own process id)
#
# Environment:
#   ZARNEL              the binary (default build/zarnel in this checkout)
#   ZARNEL_BEFORE       another build of it (an older one) to run beside it
#                       in every row: its median is printed after the row
#   ZARNEL_BENCH_TOOLS  strip_loop, bench_spawn, zarnel_bench_gen (default:
#                       bench/ beside the binary)
#   ZARNEL_BENCH_ROUNDS rounds (5)
#   ZARNEL_BENCH_SIZE   bytes of CRLF text for the filter rows, K/M/G (256M)
#   ZARNEL_BENCH_RAM    a directory on a RAM disk (/dev/shm)
#   ZARNEL_BENCH_DISK   a directory on the ordinary disk (/tmp)
#   ZARNEL_BENCH_FILES  files in the in-place and big-directory rows (10000)
#   ZARNEL_BENCH_STARTS runs per start-up sample (200)
#   ZARNEL_BENCH_BATCH  files in the memory row's directory (100000)
#   ZARNEL_BENCH_ONLY   a regular expression: only the rows whose key
#                       (file nul pipe-out pipe-in ram disk diskdirty start1
#                       startbig dirty mem)
#                       matches
set -euo pipefail
# The commands measured run in the caller's locale, as a user runs them
# (dos2unix starts 0.2 ms sooner under LC_ALL=C); the script's own tools in C.
caller_lc_all=${LC_ALL-}
export LC_ALL=C
# as_caller CMD...: CMD in the caller's locale.
as_caller() { LC_ALL=$caller_lc_all "$@"; }

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zarnel=${ZARNEL:-$root/build/zarnel}
[[ -x $zarnel ]] || {
  echo "all.sh: no binary at $zarnel (build first)" >&2
  exit 1
}
zarnel=$(cd "$(dirname "$zarnel")" && pwd)/$(basename "$zarnel")
tools=${ZARNEL_BENCH_TOOLS:-$(dirname "$zarnel")/bench}
before=${ZARNEL_BEFORE:-}
if [[ -n $before ]]; then
  [[ -x $before ]] || {
    echo "all.sh: no binary at $before" >&2
    exit 1
  }
  before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before")
fi
rounds=${ZARNEL_BENCH_ROUNDS:-5}
size=$(numfmt --from=iec "${ZARNEL_BENCH_SIZE:-256M}")
ram=${ZARNEL_BENCH_RAM:-/dev/shm}
disk=${ZARNEL_BENCH_DISK:-/tmp}
nfiles=${ZARNEL_BENCH_FILES:-10000}
starts=${ZARNEL_BENCH_STARTS:-200}
nbatch=${ZARNEL_BENCH_BATCH:-100000}
only=${ZARNEL_BENCH_ONLY:-.}

die() {
  echo "all.sh: $*" >&2
  exit 1
}
for t in strip_loop bench_spawn zarnel_bench_gen; do
  [[ -x $tools/$t ]] || die "no $tools/$t (cmake -DZARNEL_BENCH=ON, then build)"
done
if ! command -v dos2unix >/dev/null && [[ $(id -u) == 0 ]]; then
  apt-get install -y -qq dos2unix >/dev/null 2>&1 || true
fi
command -v dos2unix >/dev/null || die "dos2unix is needed (apt-get install dos2unix)"
[[ $(stat -f -c %T "$ram") == tmpfs ]] || die "$ram is not a RAM disk"
[[ $(stat -f -c %T "$disk") != tmpfs ]] || die "$disk is a RAM disk"
want() { [[ $1 =~ $only ]]; }

work_ram=$(mktemp -d "$ram/zarnel-all.XXXXXX")
work_disk=$(mktemp -d "$disk/zarnel-all.XXXXXX")
trap 'rm -rf "$work_ram" "$work_disk"' EXIT

# --- data --------------------------------------------------------------------

data=$work_ram/crlf.dat
out=$work_ram/out.dat
if want 'file|nul|pipe'; then
  "$tools/zarnel_bench_gen" crlf "$size" >"$data"
fi

# A template of small CRLF files: half of them plain 8.3 names, half long
# names that need aliases.
make_files() {
  local dir=$1 count=$2 i
  mkdir -p "$dir"
  "$tools/zarnel_bench_gen" crlf 4096 >"$dir/.seed"
  for ((i = 0; i < count; i++)); do
    if ((i % 2)); then
      cp "$dir/.seed" "$dir/Report number $i.text"
    else
      cp "$dir/.seed" "$dir/f$i.txt"
    fi
  done
  rm "$dir/.seed"
}
if want ram; then make_files "$work_ram/template" "$nfiles"; fi
if want disk; then make_files "$work_disk/template" "$nfiles"; fi
if want diskdirty && [[ ! -d $work_disk/template ]]; then
  make_files "$work_disk/template" "$nfiles"
fi
if want dirty; then
  mkdir "$work_disk/dirty"
  "$tools/zarnel_bench_gen" crlf 4096 >"$work_disk/dirty/.seed"
fi
if want start1; then
  mkdir "$work_ram/one"
  "$tools/zarnel_bench_gen" crlf 4096 >"$work_ram/one/small.txt"
fi
if want startbig; then
  mkdir "$work_ram/big"
  (cd "$work_ram/big" && for ((i = 1; i < nfiles; i++)); do
    if ((i % 2)); then : >"Report number $i.text"; else : >"f$i.txt"; fi
  done)
  "$tools/zarnel_bench_gen" crlf 4096 >"$work_ram/big/small.txt"
fi

if want mem; then
  [[ -x /usr/bin/time ]] || die "the memory row needs /usr/bin/time"
  mkdir "$work_ram/batch.tpl"
  (cd "$work_ram/batch.tpl" && for ((i = 0; i < nbatch; i++)); do
    if ((i % 2)); then
      printf 'a line of text\r\n' >"Report number $i.text"
    else
      printf 'a line of text\r\n' >"f$i.txt"
    fi
  done)
fi

# --- measuring ---------------------------------------------------------------

declare -A samples=()
add() { samples[$1]+="$2 "; }
micros() { local t=${1/./}; echo $((10#$t)); }

# timed KEY CMD...: adds the wall time of CMD in seconds.
timed() {
  local key=$1 t0 t1
  shift
  t0=$EPOCHREALTIME
  "$@" || die "failed: $key"
  t1=$EPOCHREALTIME
  add "$key" "$(awk -v a="$(micros "$t0")" -v b="$(micros "$t1")" \
    'BEGIN { printf "%.6f", (b - a) / 1e6 }')"
}

filter_tools=(zarnel loop cat tr dos2unix)
[[ -n $before ]] && filter_tools+=(before)
tool_cmd() {
  case $1 in
    zarnel) cmd=("$zarnel" /cr) ;;
    before) cmd=("$before" /cr) ;;
    loop) cmd=("$tools/strip_loop") ;;
    cat) cmd=(cat) ;;
    tr) cmd=(tr -d $'\r') ;;
    dos2unix) cmd=(dos2unix -q -f) ;;
  esac
}
to_file() { as_caller setsid -w "${cmd[@]}" <"$data" >"$out" 2>/dev/null; }
to_nul() { as_caller setsid -w "${cmd[@]}" <"$data" >/dev/null 2>/dev/null; }
to_pipe() {
  as_caller setsid -w bash -c '"${@:2}" <"$1" 2>/dev/null | cat >/dev/null' _ \
    "$data" "${cmd[@]}"
}
from_pipe() {
  as_caller setsid -w bash -c 'cat "$1" | "${@:3}" >"$2" 2>/dev/null' _ \
    "$data" "$out" "${cmd[@]}"
}

# in_place WHERE TOOL ROUND: converts a fresh copy of the template.
in_place() {
  local base=$1 tool=$2 round=$3 copy=$1/copy-$2
  rm -rf "$copy"
  cp -r "$base/template" "$copy"
  sync
  if [[ $4 == diskdirty ]]; then
    dd if=/dev/zero of="$base/neighbour" bs=1M count=512 status=none
  fi
  if [[ $tool == zarnel || $tool == before ]]; then
    local bin=$zarnel
    [[ $tool == before ]] && bin=$before
    timed "$4.$tool" as_caller setsid -w "$bin" "$copy" /cr \
      </dev/null >/dev/null 2>&1
  else
    local -a names=("$copy"/*)
    timed "$4.dos2unix" as_caller setsid -w dos2unix -q "${names[@]}"
  fi
  rm -f "$base/neighbour"
  if ((round == 0)) && [[ $tool == dos2unix ]]; then
    diff -rq "$base/copy-zarnel" "$copy" >/dev/null ||
      die "$4: zarnel's files differ from dos2unix's"
  fi
}

# startup KEY DIR ROUND: the two in turn, the first of them changing with
# the round, so that neither always runs just after the disk's work.
startup() {
  local key=$1 dir=$2 round=$3 s tool
  local -a order=(zarnel dos2unix)
  ((round % 2)) && order=(dos2unix zarnel)
  [[ -n $before ]] && order+=(before)
  for tool in "${order[@]}"; do
    if [[ $tool == zarnel || $tool == before ]]; then
      local bin=$zarnel
      [[ $tool == before ]] && bin=$before
      s=$(cd "$dir" && as_caller setsid -w "$tools/bench_spawn" "$starts" \
        "$bin" small.txt /cr) || die "failed: $key.$tool"
    else
      s=$(cd "$dir" && as_caller setsid -w "$tools/bench_spawn" "$starts" \
        dos2unix -q small.txt) || die "failed: $key.dos2unix"
    fi
    add "$key.$tool" "$s"
  done
}

# beside_dirty ROUND: each command on a fresh small file, just after 512 MiB
# were written to a neighbour file on the same disk and left unwritten.
beside_dirty() {
  local dir=$work_disk/dirty tool bin kb
  local -a order=(zarnel dos2unix)
  (($1 % 2)) && order=(dos2unix zarnel)
  [[ -n $before ]] && order+=(before)
  for tool in "${order[@]}"; do
    cp "$dir/.seed" "$dir/small.txt"
    sync
    dd if=/dev/zero of="$dir/neighbour" bs=1M count=512 status=none
    if [[ $tool == dos2unix ]]; then
      timed "dirty.$tool" as_caller setsid -w dos2unix -q "$dir/small.txt"
    else
      bin=$zarnel
      [[ $tool == before ]] && bin=$before
      timed "dirty.$tool" as_caller setsid -w "$bin" "$dir/small.txt" /cr \
        </dev/null >/dev/null 2>&1
    fi
    kb=$(awk '$1 == "Dirty:" { print $2 }' /proc/meminfo)
    add "dirty-left.$tool" "$((kb / 1024))"
    rm -f "$dir/neighbour"
  done
}

echo "zarnel: $zarnel" >&2
for ((r = 0; r < rounds; r++)); do
  echo "round $((r + 1)) of $rounds" >&2
  for tool in "${filter_tools[@]}"; do
    tool_cmd "$tool"
    if want file; then
      timed "file.$tool" to_file
      if ((r == 0)); then
        if [[ $tool == zarnel ]]; then
          mv "$out" "$out.zarnel"
        elif [[ $tool == tr ]]; then
          cmp -s "$out" "$out.zarnel" || die "zarnel's output differs from tr's"
          rm -f "$out.zarnel"
        fi
      fi
      rm -f "$out"
    fi
    if want nul; then timed "nul.$tool" to_nul; fi
    if want pipe-out; then timed "pipe-out.$tool" to_pipe; fi
    if want pipe-in; then
      timed "pipe-in.$tool" from_pipe
      rm -f "$out"
    fi
  done
  for where in ram disk diskdirty; do
    want "$where" || continue
    base=$work_ram
    [[ $where == disk* ]] && base=$work_disk
    if ((r % 2)); then
      in_place "$base" dos2unix "$r" "$where"
      in_place "$base" zarnel "$r" "$where"
    else
      in_place "$base" zarnel "$r" "$where"
      in_place "$base" dos2unix "$r" "$where"
    fi
    [[ -n $before ]] && in_place "$base" before "$r" "$where"
    rm -rf "$base/copy-zarnel" "$base/copy-dos2unix" "$base/copy-before"
  done
  if want mem; then
    for tool in zarnel before; do
      [[ $tool == before && -z $before ]] && continue
      bin=$zarnel
      [[ $tool == before ]] && bin=$before
      rm -rf "$work_ram/batch"
      cp -r "$work_ram/batch.tpl" "$work_ram/batch"
      as_caller /usr/bin/time -f %M -o "$work_ram/mem" setsid -w "$bin" \
        "$work_ram/batch" /cr </dev/null >/dev/null 2>&1 || die "failed: mem.$tool"
      add "mem.$tool" "$(tail -n 1 "$work_ram/mem")"
      # Again, stopped five times for 50 ms while it works, as a busy host
      # stops a process: each stop outlasts the run's look at its
      # directory, which then reads it again.
      # Only the run started here is stopped: its own id, written by the
      # shell that becomes it.
      rm -rf "$work_ram/batch" "$work_ram/pid"
      cp -r "$work_ram/batch.tpl" "$work_ram/batch"
      as_caller /usr/bin/time -f %M -o "$work_ram/mem" setsid -w sh -c \
        'echo $$ > "$0.pid"; exec "$@"' "$work_ram/pid" "$bin" \
        "$work_ram/batch" /cr </dev/null >/dev/null 2>&1 &
      waited=$!
      sleep 0.3
      pid=$(cat "$work_ram/pid.pid" 2>/dev/null || true)
      for _ in 1 2 3 4 5; do
        # Still the run (an id is given again once its process is gone).
        [[ -n $pid && /proc/$pid/exe -ef $bin ]] || break
        kill -STOP "$pid" 2>/dev/null || break
        sleep 0.05
        kill -CONT "$pid" 2>/dev/null || break
        sleep 0.1
      done
      wait "$waited" || die "failed: mem-paused.$tool"
      rm -f "$work_ram/pid.pid"
      add "mem-paused.$tool" "$(tail -n 1 "$work_ram/mem")"
    done
    rm -rf "$work_ram/batch"
  fi
  if want start1; then startup start1 "$work_ram/one" "$r"; fi
  if want startbig; then startup startbig "$work_ram/big" "$r"; fi
  if want dirty; then beside_dirty "$r"; fi
done

# --- the table ---------------------------------------------------------------

# stats KEY SCALE: "median spread%" of the samples times SCALE.
stats() {
  tr ' ' '\n' <<<"${samples[$1]}" | sort -g | awk -v k="$2" 'NF {
      v[++n] = $1 * k } END {
      m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "%.6g %.0f", m, (m > 0 ? 50 * (v[n] - v[1]) / m : 0) }'
}

gib=$(awk -v s="$size" 'BEGIN { printf "%.9f", 2^30 / s }')
per_file=$(awk -v n="$nfiles" 'BEGIN { printf "%.9f", 1e6 / n }')

printf '\n%d rounds; filter data %s of CRLF text on %s; %d files of 4 KiB\n' \
  "$rounds" "$(numfmt --to=iec "$size")" "$ram" "$nfiles"
printf 'locale of the commands: %s\n' "${caller_lc_all:-${LANG:-C}}"
printf '%-28s %17s  %-9s %17s %6s %6s\n' case zarnel "against" "its time" \
  ratio target
row() {
  local key=$1 label=$2 unit=$3 scale=$4 peer=$5 peer_name=$6 target=$7
  [[ -n ${samples[$key.zarnel]:-} ]] || return 0
  local z p
  read -r zm zs <<<"$(stats "$key.zarnel" "$scale")"
  read -r pm ps <<<"$(stats "$key.$peer" "$scale")"
  local bm="" bs=""
  if [[ -n ${samples[$key.before]:-} ]]; then
    read -r bm bs <<<"$(stats "$key.before" "$scale")"
  fi
  awk -v l="$label" -v u="$unit" -v zm="$zm" -v zs="$zs" -v pm="$pm" \
    -v ps="$ps" -v pn="$peer_name" -v t="$target" -v bm="$bm" -v bs="$bs" '
    BEGIN {
      r = zm / pm
      printf "%-28s %7.4g %-5s ±%2d%%  %-9s %7.4g %-5s ±%2d%% %6.2f %6s %s",
             l, zm, u, zs, pn, pm, u, ps, r, "<=" t,
             r <= t ? "" : "(over)"
      if (bm != "")
        printf "  before %.4g ±%d%% (ratio %.2f)", bm, bs, bm / pm
      printf "\n" }'
}
others() {
  local key=$1 scale=$2 line="" t m s
  [[ -n ${samples[$key.zarnel]:-} ]] || return 0
  for t in cat tr dos2unix; do
    read -r m s <<<"$(stats "$key.$t" "$scale")"
    line+=$(printf '  %s %.3g ±%d%%' "$t" "$m" "$s")
  done
  printf '%-28s %s\n' "" "${line# }"
}
row file "filter, file to file" s/GiB "$gib" loop "32K loop" 1.2
others file "$gib"
row nul "filter, to NUL" s/GiB "$gib" loop "32K loop" 1.2
others nul "$gib"
row pipe-out "filter, to a pipe" s/GiB "$gib" loop "32K loop" 1.2
others pipe-out "$gib"
row pipe-in "filter, from a pipe" s/GiB "$gib" loop "32K loop" 1.2
others pipe-in "$gib"
row ram "in place, RAM disk" us "$per_file" dos2unix dos2unix 0.6
row disk "in place, ordinary disk" us "$per_file" dos2unix dos2unix 1.0
row diskdirty "same, beside 512 MiB unwritten" us "$per_file" dos2unix dos2unix 1.0
row start1 "start-up, 1-file directory" ms 1000 dos2unix dos2unix 1.2
row startbig "start-up, $nfiles-file dir" ms 1000 dos2unix dos2unix 1.5
row dirty "beside 512 MiB unwritten" ms 1000 dos2unix dos2unix 4
if [[ -n ${samples[dirty-left.zarnel]:-} ]]; then
  line=""
  for t in zarnel dos2unix before; do
    [[ -n ${samples[dirty-left.$t]:-} ]] || continue
    read -r m s <<<"$(stats "dirty-left.$t" 1)"
    line+=" $t $m"
  done
  printf '%-28s MiB still unwritten after it (median):%s\n' "" "$line"
fi
for key in mem mem-paused; do
  [[ -n ${samples[$key.zarnel]:-} ]] || continue
  label="memory, $nbatch-file batch"
  [[ $key == mem-paused ]] && label="  the same, stopped 5 times"
  read -r mm ms <<<"$(stats "$key.zarnel" 1)"
  line=$(awk -v m="$mm" -v s="$ms" -v l="$label" 'BEGIN {
    printf "%-28s %7.4g MiB   ±%2d%%  %-9s %17s %6s %6s %s", \
      l, m / 1024, s, "limit", "", "", "<=24", \
      (m / 1024 <= 24 ? "" : "(over)") }')
  if [[ -n ${samples[$key.before]:-} ]]; then
    read -r bm bs <<<"$(stats "$key.before" 1)"
    line+=$(awk -v m="$bm" -v s="$bs" 'BEGIN { printf "  before %.4g MiB ±%d%%", m / 1024, s }')
  fi
  printf '%s\n' "$line"
done
printf '(s/GiB: seconds a GiB; us: a file; ms: a run; ratio: zarnel over the\n'
printf ' other, below 1 is faster; MiB: the peak resident set;\n'
printf ' ±: half the range of the rounds)\n'

# System calls a small in-place file costs, on the RAM disk: the difference
# between a run over 200 files and one over 100, so that start-up and the
# directory's listing drop out.
calls_of() {
  local n=$1 tool=$2 dir=$work_ram/calls-$1 total
  rm -rf "$dir"
  mkdir "$dir"
  "$tools/zarnel_bench_gen" crlf 4096 >"$dir/.seed"
  for ((i = 0; i < n; i++)); do cp "$dir/.seed" "$dir/f$i.txt"; done
  rm "$dir/.seed"
  if [[ $tool == zarnel ]]; then
    strace -f -c -o "$dir.calls" "$zarnel" "$dir" /cr </dev/null >/dev/null 2>&1
  else
    strace -f -c -o "$dir.calls" dos2unix -q "$dir"/* </dev/null >/dev/null 2>&1
  fi
  total=$(awk '$NF == "total" { print $(NF - 2) }' "$dir.calls")
  rm -rf "$dir" "$dir.calls"
  echo "$total"
}
if want ram && command -v strace >/dev/null; then
  line=""
  for tool in zarnel dos2unix; do
    a=$(calls_of 100 "$tool")
    b=$(calls_of 200 "$tool")
    line+=$(printf '  %s %s' "$tool" "$(((b - a) / 100))")
  done
  printf 'system calls a small file in place:%s\n' "$line"
fi
