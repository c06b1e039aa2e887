#!/usr/bin/env bash
# Builds and runs every test twice: a normal optimised build, then a build
# under AddressSanitizer and UndefinedBehaviorSanitizer. Ends with one
# summary line per build ("<build>: N passed, N failed, N skipped").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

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

echo
summarise normal "$logs/normal.log"
summarise asan "$logs/asan.log"
