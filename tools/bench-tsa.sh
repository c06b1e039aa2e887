#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Load on sealwick-tsa beside the test network's authority, interleaved: wrk
# (keep-alive, 64 connections, 2 threads, tools/bench-tsa.lua posting valid
# requests) for SECONDS against each, PAIRS times, then the medians of
# tokens per second and p99 latency, the ratio, and each server's resident
# memory after every run. sealwick-tsa serves plain HTTP with its audit log
# on (in a temporary directory); the test network's authority serves only
# HTTPS, so its figures include TLS.
#
#   BUILD=build-rel tools/bench-tsa.sh [SECONDS [PAIRS]]
#
# SECONDS and PAIRS default to 20 and 3; BUILD (default build/) should be a
# Release build (-DCMAKE_BUILD_TYPE=Release) with sealwick-tsa and
# sealwick-testnet built.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
pairs=${2:-3}
build=${BUILD:-build}
command -v wrk >/dev/null || { echo "wrk is missing: scripts/install-deps.sh" >&2; exit 2; }

work=$(mktemp -d)
server=""
tsa=""
cleanup() {
  [ -n "$tsa" ] && kill -TERM "$tsa" 2>/dev/null && wait "$tsa" 2>/dev/null || true
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/testnet-up.sh
startTestnet "$build/sealwick-testnet" "$work" || { echo "the test network did not start" >&2; exit 1; }
peer=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["authorities"][0]["endpoint"])' "$work/w/world.json")

"$build/sealwick-tsa" init --did did:web:tsa.bench.example --dir "$work/tsa" --no-passphrase >/dev/null
"$build/sealwick-tsa" serve --dir "$work/tsa" --listen 127.0.0.1:0 --allow-unsynced-clock \
  >"$work/tsa.log" 2>&1 &
tsa=$!
for _ in $(seq 100); do grep -q '^Listening on' "$work/tsa.log" && break; sleep 0.05; done
ours="$(sed -n 's/^Listening on //p' "$work/tsa.log" | head -n 1)/timestamp"

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
run() {  # name url pid
  local line
  line=$(wrk -t2 -c64 -d"${seconds}s" --latency -s tools/bench-tsa.lua "$2" | grep '^RESULT')
  echo "$1 ${line#RESULT } rss_kib=$(rss "$3")"
}

echo "wrk -t2 -c64 -d${seconds}s -s tools/bench-tsa.lua: sealwick-tsa $ours, peer $peer"
results=()
for i in $(seq "$pairs"); do
  results+=("$(run sealwick-tsa "$ours" "$tsa")")
  echo "${results[-1]}"
  results+=("$(run testnet "$peer" "$server")")
  echo "${results[-1]}"
done
lines=$(wc -l <"$work/tsa/audit.log")
echo "audit log: $lines lines; $(curl -s "${ours%/timestamp}/metrics" | grep '^sealwick_tsa_audit_syncs_total')"

median() {  # name field
  printf '%s\n' "${results[@]}" | awk -v n="$1" -v f="$2" '$1 == n {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == f) print kv[2] } }' |
    sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
ours_rps=$(median sealwick-tsa rps)
peer_rps=$(median testnet rps)
echo "median tokens/s: sealwick-tsa $ours_rps, testnet $peer_rps, ratio $(awk -v a="$ours_rps" -v b="$peer_rps" 'BEGIN { printf "%.2f", a / b }')"
echo "median p99 ms: sealwick-tsa $(median sealwick-tsa p99_ms), testnet $(median testnet p99_ms)"
