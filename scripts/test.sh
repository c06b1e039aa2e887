#!/usr/bin/env bash
# Checks the include layering, builds and runs every test twice (a normal
# optimised build, then a build under AddressSanitizer and
# UndefinedBehaviorSanitizer), then runs every fuzz target of fuzz/ for 10
# seconds. Ends with one summary line per build ("<build>: N passed, N
# failed, N skipped") and one for the fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-includes.sh

jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

summarise() {
  local name=$1 log=$2 total failed skipped
  total=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  failed=$(sed -n 's/.* \([0-9][0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  skipped=$(grep -c '(Skipped)' "$log" || true)
  echo "$name: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
}

echo "== normal build =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 1200) | tee "$logs/normal.log"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSEALWICK_SANITIZE=ON -DSEALWICK_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 1800) | tee "$logs/asan.log"

echo "== fuzz smoke run: every target of fuzz/ for 10 seconds =="
fuzz=0
FUZZ_JOBS=$jobs bash tools/fuzz.sh 10 | tee "$logs/fuzz.log" || fuzz=1

echo
summarise normal "$logs/normal.log"
summarise asan "$logs/asan.log"
tail -n 1 "$logs/fuzz.log"
exit "$fuzz"
