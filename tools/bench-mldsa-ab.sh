#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Two builds of bench_mldsa against each other on one code path, interleaved
# (A B A B ...), to show that a change made a path no slower. Typical use:
# the benchmark of the main branch built in another directory against this
# build's portable path.
#   tools/bench-mldsa-ab.sh <old bench_mldsa> <new bench_mldsa> [path, default portable] [pairs, default 5]
# The old binary may predate the per-path benchmarks; its plain names are
# then compared with the new binary's names for the path. Prints the median
# CPU time of each side per benchmark (a signature's mean over the message
# set for the message-set benchmark) and the ratio new / old.
set -euo pipefail

old=${1:?usage: $0 <old bench_mldsa> <new bench_mldsa> [path] [pairs]}
new=${2:?usage: $0 <old bench_mldsa> <new bench_mldsa> [path] [pairs]}
path=${3:-portable}
pairs=${4:-5}
for exe in "$old" "$new"; do
  [[ -x "$exe" ]] || { echo "missing $exe" >&2; exit 1; }
done

work=$(mktemp -d /tmp/sealwick-bench-ab.XXXXXX)
trap 'rm -rf "$work"' EXIT

# KeyGen, Verify and the message set, in microseconds of CPU time.
run() {
  local exe=$1 filter=$2
  "$exe" --benchmark_filter="$filter" --benchmark_min_time=0.5 --benchmark_color=false 2> /dev/null |
    awk -v path="$path" '
      /^BM_MLDSA44_(KeyGen|Verify|SignMessageSet)[\/ ]/ {
        name = $1; sub("/" path "/[0-9]+$", "", name)
        if (name ~ /\//) next
        t = $4; unit = $5
        if (unit == "ms") t *= 1000; else if (unit == "ns") t /= 1000
        if (name == "BM_MLDSA44_SignMessageSet") t /= 188
        printf "%s %.3f\n", name, t
      }'
}

oldFilter='^BM_MLDSA44_(KeyGen|Verify|SignMessageSet)$'
newFilter="^BM_MLDSA44_(KeyGen|Verify|SignMessageSet)/${path}/"
for ((i = 0; i < pairs; i++)); do
  run "$old" "$oldFilter" | sed 's/^/old /' >> "$work/times"
  run "$new" "$newFilter" | sed 's/^/new /' >> "$work/times"
done

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "$pairs interleaved pairs, path $path, median CPU time in us (message set: per signature)"
for bench in BM_MLDSA44_KeyGen BM_MLDSA44_Verify BM_MLDSA44_SignMessageSet; do
  o=$(awk -v b="$bench" '$1 == "old" && $2 == b { print $3 }' "$work/times" | median)
  n=$(awk -v b="$bench" '$1 == "new" && $2 == b { print $3 }' "$work/times" | median)
  awk -v b="$bench" -v o="$o" -v n="$n" 'BEGIN { printf "  %-28s old %9.2f  new %9.2f  new/old %.3f\n", b, o, n, n / o }'
done
