#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# HashFile against `openssl dgst -sha256` and `sha256sum` on one large file.
# Builds nothing: pass the build directory that holds bench_hashfile.
#   tools/bench-hashfile.sh build [size-in-MiB, default 1024]
# The file is created in a fresh directory under /tmp (free space is checked
# first), read once so every tool sees it in the page cache, hashed by each
# tool three times (the best time counts), and removed at the end. Prints the
# times and HashFile's time as a ratio of each peer's; the goal is at most
# 1.1 times openssl dgst.
set -euo pipefail

build=${1:?usage: $0 <build-dir> [size-MiB]}
size_mib=${2:-1024}
hasher="$build/bench_hashfile"
[[ -x "$hasher" ]] || { echo "missing $hasher (build target bench_hashfile)" >&2; exit 1; }

free_kib=$(df -Pk /tmp | awk 'NR == 2 {print $4}')
need_kib=$(( size_mib * 1024 + 512 * 1024 ))
if (( free_kib < need_kib )); then
  echo "not enough space in /tmp: $(( free_kib / 1024 )) MiB free, need $(( need_kib / 1024 )) MiB" >&2
  exit 1
fi

work=$(mktemp -d /tmp/sealwick-bench-hash.XXXXXX)
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
head -c $(( size_mib * 1024 * 1024 )) /dev/urandom > "$file"
cat "$file" > /dev/null

now() { date +%s.%N; }
# best_of <runs> <command...>: prints the shortest wall time in seconds.
best_of() {
  local runs=$1 best="" t0 t1 t
  shift
  for (( i = 0; i < runs; i++ )); do
    t0=$(now)
    "$@" > /dev/null
    t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

ours=$("$hasher" "$file" | cut -d' ' -f1)
peer=$(sha256sum "$file" | cut -d' ' -f1)
[[ "$ours" == "$peer" ]] || { echo "digests differ: $ours vs $peer" >&2; exit 1; }

t_ours=$(best_of 3 "$hasher" "$file")
t_openssl=$(best_of 3 openssl dgst -sha256 "$file")
t_sum=$(best_of 3 sha256sum "$file")

awk -v mib="$size_mib" -v o="$t_ours" -v s="$t_openssl" -v u="$t_sum" 'BEGIN {
  printf "file: %d MiB (page cache), best of 3 runs each\n", mib
  printf "  HashFile           %7.3f s  %7.1f MiB/s\n", o, mib / o
  printf "  openssl dgst       %7.3f s  %7.1f MiB/s\n", s, mib / s
  printf "  sha256sum          %7.3f s  %7.1f MiB/s\n", u, mib / u
  printf "ratio HashFile / openssl dgst: %.3f (goal <= 1.10)\n", o / s
  printf "ratio HashFile / sha256sum:    %.3f\n", o / u
}'
