#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows step of the test command:
#   1. scripts/build-windows.sh: the cross toolchain and wine, the
#      dependencies (built once into <deps>/windows-<key>/, reused after), the
#      four programs and the unit tests that run on Windows;
#   2. those unit tests under wine (ctest; CMAKE_CROSSCOMPILING_EMULATOR);
#   3. the Linux build's end-to-end tests (test_e2e, test_testnet) with the
#      .exe files in place of the Linux programs;
#   4. scripts/windows-smoke.sh: the .exe files end to end against the Linux
#      build and its test network;
#   5. the README's main job with the .exe programs under wine;
#   6. the release archive (scripts/package-windows.sh).
# Prints the time of each part and ends with one line:
# "windows: N passed, N failed, N skipped" (unit and end-to-end test cases,
# the smoke checks, the main job and the archive together), or
# "windows: build FAILED".
#
#   bash scripts/test-windows.sh [linux-build] [windows-build]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build}
wbuild=${2:-$root/build-windows}
jobs=${SEALWICK_JOBS:-$(nproc)}
logs=$(mktemp -d)
. "$root/scripts/deps-dir.sh"
export WINEPREFIX=${WINEPREFIX:-$depsDir/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# Wine maps file names through the locale: without a UTF-8 one (a fresh root
# sets none) every non-ASCII name turns into question marks.
export LC_ALL=C.UTF-8
trap 'rm -rf "$logs"; wineserver -k 2>/dev/null || true' EXIT

t0=$SECONDS
echo "== windows: build (dependencies reused when present) =="
if ! SEALWICK_JOBS=$jobs bash "$root/scripts/build-windows.sh" "$wbuild" -DSEALWICK_TESTS=ON \
     -DSEALWICK_TEST_CXX_FLAGS=-O1; then
  echo "windows: build FAILED"
  exit 1
fi
tbuild=$((SECONDS - t0))
linux=$(cd "$linux" && pwd) wbuild=$(cd "$wbuild" && pwd)

# A wine prefix of our own, made once (the first start takes a while).
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== windows: a wine prefix in $WINEPREFIX =="
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
# One wine server for the whole step: left to itself it quits a moment after
# its last program, and a program started in that moment fails with "wine
# client error: recvmsg: Connection reset by peer" (the tests run in
# parallel, so it happens). Wine's own processes (services, devices) start
# with the first program and live as long as the server, keeping that
# program's output open: they start here, on /dev/null, not with a test
# whose output ctest would then wait for.
wineserver -p
wine cmd /c exit >/dev/null 2>&1 </dev/null || true

t1=$SECONDS
echo "== windows: unit tests under wine =="
# One ctest entry per test executable (a wine start per case would take
# minutes); the cases are counted from GoogleTest's summaries.
(cd "$wbuild" && ctest -V -j "$jobs" --timeout 900) 2>&1 </dev/null | tee "$logs/unit.log" |
  grep -E '^[0-9]+: \[  (PASSED|SKIPPED|FAILED)  \]|tests? (passed|failed)|\*\*\*' || true
sum() { sed -n "s/^[0-9]*: \[  $1 *\] \([0-9][0-9]*\) tests\?[,.].*/\1/p" "$logs/unit.log" | awk '{ n += $1 } END { print n + 0 }'; }
npassed=$(sum PASSED)
nskipped=$(sum SKIPPED)
nfailed=$(sum FAILED)
npassed=${npassed:-0} nskipped=${nskipped:-0} nfailed=${nfailed:-0}
# An executable that crashed or never started counts as a failure of its own.
crashed=$(sed -n 's/.* \([0-9][0-9]*\) tests failed out of.*/\1/p' "$logs/unit.log" | tail -n 1)
if [ "${crashed:-0}" -gt 0 ] && [ "$nfailed" -eq 0 ]; then nfailed=$crashed; fi
[ "$npassed" -eq 0 ] && nfailed=$((nfailed + 1))
if [ "$nskipped" -gt 0 ]; then
  echo "skipped under wine:"
  grep -B1 -E '^[0-9]+: \[  SKIPPED \] .*\([0-9]+ ms\)$' "$logs/unit.log" | grep -v '^--$' |
    sed 's/^[0-9]*: /  /'
fi
echo "unit tests under wine: $npassed passed, $nfailed failed, $nskipped skipped"
tunit=$((SECONDS - t1))

t2=$SECONDS
echo "== windows: the end-to-end tests with the .exe files under wine =="
# The Linux build's end-to-end tests, with the four programs started from
# the Windows build under wine (tests/support/process.cpp); their servers
# and helper tools stay native. A test that cannot hold under wine skips
# and says why.
for t in test_e2e test_testnet; do
  SEALWICK_TEST_WINDOWS_BUILD=$wbuild "$linux/$t" </dev/null >"$logs/$t.log" 2>&1
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$logs/$t.log")
  k=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:/\1/p' "$logs/$t.log")
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:/\1/p' "$logs/$t.log")
  p=${p:-0} k=${k:-0} f=${f:-0}
  # A binary that crashed prints no summary.
  [ "$p" -eq 0 ] && [ "$f" -eq 0 ] && f=1
  echo "$t under wine: $p passed, $f failed, $k skipped"
  if [ "$k" -gt 0 ]; then
    awk '/: Skipped$/ { getline why; reason = why }
         /^\[  SKIPPED \] .*\([0-9]+ ms\)$/ { print "  " $4 ": " reason }' "$logs/$t.log"
  fi
  if [ "$f" -gt 0 ]; then
    grep -a -E '^\[  FAILED  \] .*\([0-9]+ ms\)$|Failure$' "$logs/$t.log" | head -n 40
  fi
  npassed=$((npassed + p)) nfailed=$((nfailed + f)) nskipped=$((nskipped + k))
done

echo "== windows: end to end, the .exe files under wine against the Linux build =="
bash "$root/scripts/windows-smoke.sh" "$linux" "$wbuild" 2>&1 | tee "$logs/e2e.log"
line=$(tail -n 1 "$logs/e2e.log")
if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ skipped ]]; then
  npassed=$((npassed + BASH_REMATCH[1]))
  nfailed=$((nfailed + BASH_REMATCH[2]))
  nskipped=$((nskipped + BASH_REMATCH[3]))
else
  nfailed=$((nfailed + 1))
fi

echo "== windows: the main job with the .exe programs =="
if (cd "$root" && bash scripts/run-example.sh --built "$linux" --windows "$wbuild"); then
  npassed=$((npassed + 1))
else
  nfailed=$((nfailed + 1))
fi
te2e=$((SECONDS - t2))

echo "== windows: the release archive =="
if bash "$root/scripts/package-windows.sh" "$wbuild" >"$logs/zip.log" 2>&1 &&
   [ "$(grep -c -E '\.exe$|README.md$|licenses/' "$logs/zip.log")" -ge 11 ]; then
  cat "$logs/zip.log"
  npassed=$((npassed + 1))
else
  cat "$logs/zip.log"
  nfailed=$((nfailed + 1))
fi

echo "windows times: build ${tbuild} s, unit tests ${tunit} s, end to end ${te2e} s"
echo "windows: $npassed passed, $nfailed failed, $nskipped skipped"
[ "$nfailed" -eq 0 ]
