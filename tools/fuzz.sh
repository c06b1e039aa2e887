#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the libFuzzer targets of fuzz/ for SECONDS each (all of them, or the
# ones named) and prints one line per target: executions, the CPU time they
# took, coverage and findings. Exits 1 when any target found something.
#
#   tools/fuzz.sh SECONDS [TARGET...]      e.g. tools/fuzz.sh 600 config pem
#
# The targets are built in build-fuzz/ (g++, ASan + UBSan, the library
# instrumented for coverage). Each target starts from its seeds in
# fuzz/corpus/<target>/ and from what earlier runs kept in
# build-fuzz/corpus/<target>/; a failing input is saved under
# build-fuzz/findings/<target>/ and replays with
#   build-fuzz/fuzz/fuzz_<target> <file>
# FUZZ_JOBS=N runs N targets at a time (default 1); the run's log of each
# target is build-fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
build=build-fuzz
jobs=${FUZZ_JOBS:-1}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/targets/*.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("$name")
  done
fi
for t in "${targets[@]}"; do
  if [ ! -f "fuzz/targets/$t.cpp" ]; then
    echo "no fuzz target $t (fuzz/targets/$t.cpp)" >&2
    exit 2
  fi
done

# Line tables are all a report needs; full debug information would double
# the compile time of the instrumented build.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  CCACHE_BASEDIR=$(pwd) CCACHE_NOHASHDIR=1
  export CCACHE_BASEDIR CCACHE_NOHASHDIR
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DSEALWICK_FUZZ=ON \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# On a shared machine the wall time says little about the work done, so the
# target's CPU time (user + system, from the subshell's "times") is kept too.
run() {
  local t=$1 rc=0
  mkdir -p "$build/corpus/$t" "$build/findings/$t" "$build/logs"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 || rc=$?
  times >"$build/logs/$t.cpu"  # not in a pipe: a forked "times" sees no children
  return "$rc"
}

# The children's line of "times" ("1m2.500s 0m0.250s", user and system) in
# whole seconds.
cpuSeconds() {
  tail -n 1 "$1" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%d", t }'
}

declare -A status=()
declare -A pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$t" &
  pids[$t]=$!
done
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then status[$t]=0; else status[$t]=$?; fi
done

found=0
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corp=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
  cpu=$(cpuSeconds "$build/logs/$t.cpu" 2>/dev/null || true)
  line="$t: ${execs:-?} runs in ${cpu:-?} s of CPU, cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?}"
  if [ "${status[$t]}" -eq 0 ]; then
    echo "$line, no findings"
  else
    found=$((found + 1))
    echo "$line, FINDING (exit ${status[$t]}): $(ls "$build/findings/$t" | tr '\n' ' ')"
    grep -E 'FUZZ CHECK FAILED|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' -A2 "$log" |
      head -n 6 | sed 's/^/    /'
  fi
done
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $found with findings"
[ "$found" -eq 0 ]
