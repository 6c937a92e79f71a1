#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz and runs each for a while.
#
#   fuzz/run.sh [seconds] [target...]
#
# seconds: per target, 60 unless given. Targets: all of fuzz/*_fuzz.cc
# unless named. FUZZ_JOBS targets run at once (2 unless set; 4 at most).
# FUZZ_CXX names the compiler, else the newest clang++ 15 or later with its
# libFuzzer runtime (clang 14 lacks what std::source_location needs).
# "fuzz/run.sh --compiler" only prints that choice.
# Each target starts from its seeds in fuzz/corpus/<target> and the corpus
# that earlier runs left in build-fuzz/corpus/<target>; what it finds goes to
# build-fuzz/artifacts/<target>/. Exits non-zero when a target crashed.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-2}
((jobs > 4)) && jobs=4
((jobs < 1)) && jobs=1

# A clang++ of 15 or later whose libFuzzer runtime is installed.
has_fuzzer() {
  compgen -G "$("$1" -print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer*" \
    >/dev/null
}
pick_cxx() {
  if [ -n "${FUZZ_CXX:-}" ]; then
    echo "$FUZZ_CXX"
    return
  fi
  local v c
  for v in 19 18 17 16 15; do
    c=clang++-$v
    command -v "$c" >/dev/null && has_fuzzer "$c" && { echo "$c"; return; }
  done
  c=$(command -v clang++) || return 1
  v=$("$c" -dumpversion | cut -d. -f1)
  ((v >= 15)) && has_fuzzer "$c" && echo "$c"
}
cxx=$(pick_cxx) || true
if [ -z "$cxx" ]; then
  echo "fuzz: no clang++ 15 or later (Debian: clang-16 libclang-rt-16-dev)" >&2
  exit 2
fi
[ "$seconds" = "--compiler" ] && { echo "$cxx"; exit 0; }

build=build-fuzz
mkdir -p "$build/logs"
cmake -S . -B "$build" -DZARNEL_FUZZ=ON -DCMAKE_CXX_COMPILER="$cxx" \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$build/logs/cmake.log" 2>&1 ||
  { cat "$build/logs/cmake.log" >&2; exit 2; }
cmake --build "$build" --target fuzzers -j"$(nproc)" \
  >"$build/logs/build.log" 2>&1 ||
  { tail -50 "$build/logs/build.log" >&2; exit 2; }

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cc; do
    targets+=("$(basename "$f" .cc)")
  done
fi

# Inputs longer than these add nothing but time.
max_len() {
  case "$1" in
    dos_names_fuzz) echo 64 ;;
    command_words_fuzz | file_names_fuzz) echo 300 ;;
    dos_alias_fuzz) echo 512 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local t=$1
  local art="$build/artifacts/$t/"
  mkdir -p "$build/corpus/$t" "$art" "fuzz/corpus/$t"
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$art" "$build/corpus/$t" "fuzz/corpus/$t" \
    >"$build/logs/$t.log" 2>&1
  echo $? >"$build/logs/$t.rc"
}

rm -f "$build"/logs/*.rc
running=0
for t in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/$t" ]; then
    echo "fuzz: no target $t" >&2
    exit 2
  fi
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
wait

status=0
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  rc=$(cat "$build/logs/$t.rc" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -1)
  found=$(grep -o "Test unit written to .*" "$log" | sed 's/Test unit written to //')
  if [ "$rc" -eq 0 ] && [ -z "$found" ]; then
    printf '%-24s %10s runs  nothing found\n' "$t" "${runs:-0}"
  else
    status=1
    printf '%-24s %10s runs  FOUND (exit %s): %s\n' "$t" "${runs:-0}" "$rc" \
      "${found:-see $log}"
    grep -m1 -E "ERROR: |invariant failed|runtime error" "$log" | sed 's/^/    /'
  fi
done
exit $status
