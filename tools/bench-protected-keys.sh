#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What protecting the keys at rest costs a batch signing run: one
# sealwick-sign-dir run over many small files with plain key files (P)
# against the same run with passphrase-protected ones (E, scrypt-wrapped
# PKCS#8, the passphrase from SEALWICK_PASSPHRASE_FILE), interleaved.
# Both homes are made by sealwick-setup init --pq, so each run opens an
# Ed25519 and an ML-DSA-44 key; timestamps are off. The goal: E within
# 0.5 s of P (one scrypt derivation per key file, not one per file).
#   tools/bench-protected-keys.sh build [files, default 10000] [rounds, default 3]
set -euo pipefail

build=${1:?usage: $0 <build-dir> [files] [rounds]}
count=${2:-10000}
rounds=${3:-3}
signdir=$(realpath "$build/sealwick-sign-dir")
setup=$(realpath "$build/sealwick-setup")
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/sealwick-bench-keys.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
head -c $((count * 1024)) /dev/urandom | split -b 1024 -d -a 6 --additional-suffix=.dat - "$work/src/doc-"
printf 'correct horse battery staple\n' >"$work/pass"

for kind in plain protected; do
  flags=(--no-passphrase)
  [ "$kind" = protected ] && flags=()
  SEALWICK_HOME="$work/home-$kind" SEALWICK_PASSPHRASE_FILE="$work/pass" \
    "$setup" init --did did:web:bench.sealwick.example --pq "${flags[@]}" >/dev/null
done

run() {
  local kind=$1 round=$2
  rm -rf "$work/docs" && cp -r "$work/src" "$work/docs"
  SEALWICK_HOME="$work/home-$kind" SEALWICK_PASSPHRASE_FILE="$work/pass" \
    /usr/bin/time -f "%e %U %S" -o "$work/t-$kind-$round" \
    "$signdir" "$work/docs" --no-timestamp >/dev/null
}
for r in $(seq "$rounds"); do
  run plain "$r"
  run protected "$r"
done

median() { sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
for kind in plain protected; do
  wall=$(cat "$work"/t-$kind-* | awk '{print $1}' | median)
  cpu=$(cat "$work"/t-$kind-* | awk '{print $2+$3}' | median)
  eval "${kind}Wall=$wall ${kind}Cpu=$cpu"
  echo "$kind: $count files, median wall $wall s, median CPU $cpu s ($rounds runs)"
done
awk -v p="$plainWall" -v e="$protectedWall" -v pc="$plainCpu" -v ec="$protectedCpu" \
  'BEGIN{printf "protected - plain: wall %+.2f s, CPU %+.2f s; ratio of walls %.2f\n", e-p, ec-pc, e/p}'
