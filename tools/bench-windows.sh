#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows build under wine against the Linux build: signing one file of
# 1 GiB (Ed25519 profile, no timestamps) and encrypting it to a recipient of
# a local test network, each run interleaved Linux, Windows, Linux, Windows...
# PAIRS times (default 3), with the medians and the ratio Windows / Linux.
# Wine adds little to file I/O and nothing to arithmetic, so a large ratio
# means the Windows layer reads or writes in small pieces. What wine does add
# is its start-up (a process of its own and its server), so each pair also
# times `--version` on both systems, and the ratio is given once as measured
# and once with each system's median start-up taken off. The wine server is
# kept running for the whole benchmark (wineserver -p) so that no run pays
# for starting it.
#
#   bash tools/bench-windows.sh [linux-build] [windows-build]
#   PAIRS=5 SIZE_MIB=1024 bash tools/bench-windows.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "${1:-$root/build}" && pwd)
windows=$(cd "${2:-$root/build-windows}" && pwd)
pairs=${PAIRS:-3}
size=${SIZE_MIB:-1024}
. "$root/scripts/deps-dir.sh"
export WINEPREFIX=${WINEPREFIX:-$depsDir/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
work=$(mktemp -d "${TMPDIR:-/var/tmp}/sealwick-bench.XXXXXX")
server=
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

"$linux/sealwick-testnet" init "$work/world" >/dev/null
"$linux/sealwick-testnet" serve "$work/world" >"$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 200); do
  grep -q '^Stop with' "$work/serve.log" && break
  sleep 0.05
done
# shellcheck source=/dev/null
. "$work/world/env"
mkdir -p "$work/in"
head -c $((size << 20)) /dev/urandom >"$work/in/big.bin"
wineserver -p 2>/dev/null || true  # one may already run in this prefix
wine "$windows/sealwick-sign-dir.exe" --version >/dev/null 2>&1

seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 </dev/null || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
sign() {
  rm -f "$work/in/big.bin.vrfy"
  if [ "$1" = linux ]; then
    seconds "$linux/sealwick-sign-dir" "$work/in" --profile ed --no-timestamp
  else
    seconds wine "$windows/sealwick-sign-dir.exe" "$work/in" --profile ed --no-timestamp
  fi
}
encrypt() {
  rm -f "$work/out.enc" "$work/out.meta"
  local exe=$linux/sealwick-encrypt
  [ "$1" = windows ] && exe="wine $windows/sealwick-encrypt.exe"
  # The key menu answered with the third key, as in the main job.
  local t0 t1
  t0=$(date +%s.%N)
  printf '3\n' | $exe "$work/in/big.bin" "team@$SEALWICK_TESTNET_DOMAIN" --no-tui \
    --out "$work/out.enc" >/dev/null 2>&1 || { echo "failed: encrypt on $1" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

declare -a vl vw sl sw el ew
for i in $(seq "$pairs"); do
  vl+=("$(seconds "$linux/sealwick-encrypt" --version)")
  vw+=("$(seconds wine "$windows/sealwick-encrypt.exe" --version)")
  sl+=("$(sign linux)")
  sw+=("$(sign windows)")
  el+=("$(encrypt linux)")
  ew+=("$(encrypt windows)")
  echo "pair $i: start-up linux ${vl[-1]} s, windows ${vw[-1]} s; sign linux ${sl[-1]} s, windows ${sw[-1]} s; encrypt linux ${el[-1]} s, windows ${ew[-1]} s"
done
mvl=$(median "${vl[@]}") mvw=$(median "${vw[@]}")
msl=$(median "${sl[@]}") msw=$(median "${sw[@]}") mel=$(median "${el[@]}") mew=$(median "${ew[@]}")
printf 'start-up:       Linux median %.2f s, Windows under wine median %.2f s\n' "$mvl" "$mvw"
for what in sign encrypt; do
  if [ "$what" = sign ]; then l=$msl w=$msw; else l=$mel w=$mew; fi
  printf '%-7s %d MiB: Linux median %.2f s, Windows under wine median %.2f s, ratio %.2f;' \
    "$what" "$size" "$l" "$w" "$(echo "$w / $l" | bc -l)"
  printf ' without start-up %.2f s and %.2f s, ratio %.2f\n' "$(echo "$l - $mvl" | bc -l)" \
    "$(echo "$w - $mvw" | bc -l)" "$(echo "($w - $mvw) / ($l - $mvl)" | bc -l)"
done
