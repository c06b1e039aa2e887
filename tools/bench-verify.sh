#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Verifying many small files: sealwick-verify on a directory against
# sealwick-sign-dir signing it and `minisign -V` run once per file, over the
# same files, interleaved. Builds nothing: pass the build directory that
# holds the programs and sealwick-testnet, which serves the DID documents
# and the authorities on 127.0.0.1 for the whole run.
#   tools/bench-verify.sh build [files, default 2000] [bytes each, default 4096] [rounds, default 3]
# Every round runs, in this order, over one set of random files:
#   S  sealwick-sign-dir, the world's Ed25519 profile, timestamps off (a
#      fresh copy of the files, no sidecars yet);
#   V  sealwick-verify on that directory (timestamps off in its home too);
#   M  minisign -V once per file, as a script checking a directory does;
#   T  sealwick-verify on sidecars made once with both of the world's
#      authorities, every token checked under the world's policy.
# Each run is a whole process (or, for M, one shell loop), timed by
# /usr/bin/time. Prints the median wall time of each series with its spread,
# the median user+system CPU time, the ratios of the medians (goals: V/S <=
# 1.0, V/M < 1.0) and the DID document requests the server saw per verify
# run (goal: one per document).
set -euo pipefail

build=${1:?usage: $0 <build-dir> [files] [bytes] [rounds]}
count=${2:-2000}
bytes=${3:-4096}
rounds=${4:-3}
build=$(realpath "$build")
for exe in sealwick-sign-dir sealwick-verify sealwick-testnet; do
  [[ -x "$build/$exe" ]] || { echo "missing $build/$exe" >&2; exit 1; }
done
command -v minisign > /dev/null || { echo "minisign is not installed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/sealwick-bench-verify.XXXXXX)
server=
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2> /dev/null && wait "$server" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/sealwick-testnet" init "$work/world" > /dev/null
"$build/sealwick-testnet" serve "$work/world" > "$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 200); do
  grep -q '^Stop with' "$work/serve.log" && break
  kill -0 "$server" 2> /dev/null || { cat "$work/serve.log" >&2; exit 1; }
  sleep 0.05
done
# shellcheck source=/dev/null
. "$work/world/env"

# The world's home with timestamps off, for S and V.
home="$work/home"
mkdir -m 700 "$home"
sed 's/"mode": "required"/"mode": "off"/' "$SEALWICK_HOME/config.json" > "$home/config.json"
grep -q '"mode": "off"' "$home/config.json" || { echo "cannot turn timestamps off" >&2; exit 1; }

mkdir "$work/src"
head -c $(( count * bytes )) /dev/urandom | split -b "$bytes" -d -a 6 --additional-suffix=.dat - "$work/src/doc-"

minisign -G -W -p "$work/minisign.pub" -s "$work/minisign.key" > /dev/null
cp -r "$work/src" "$work/mini"
(cd "$work/mini" && minisign -S -s "$work/minisign.key" -m ./*.dat > /dev/null)
cp -r "$work/src" "$work/stamped"
"$build/sealwick-sign-dir" "$work/stamped" > /dev/null

# timed <series> <command...>: appends "wall cpu" to $work/<series>.
timed() {
  local series=$1
  shift
  /usr/bin/time -o "$work/t" -f "%e %U %S" "$@" > "$work/log" 2>&1 ||
    { echo "failed: $*" >&2; tail -n 5 "$work/log" >&2; exit 1; }
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$work/t" >> "$work/$series"
}

# gets: the DID document requests the server has logged so far.
gets() { grep -c ' GET .*/did\.json ' "$work/serve.log" || true; }

mini_all() {
  local f
  for f in "$work"/mini/*.dat; do
    minisign -V -q -p "$work/minisign.pub" -m "$f" || return 1
  done
}

: > "$work/docs"
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$work/ed"
  cp -r "$work/src" "$work/ed"
  sync
  timed S env SEALWICK_HOME="$home" "$build/sealwick-sign-dir" "$work/ed"
  before=$(gets)
  timed V env SEALWICK_HOME="$home" "$build/sealwick-verify" "$work/ed" --quiet
  echo "V $(($(gets) - before))" >> "$work/docs"
  timed M bash -c "$(declare -f mini_all); work='$work'; mini_all"
  before=$(gets)
  timed T "$build/sealwick-verify" "$work/stamped" --quiet
  echo "T $(($(gets) - before))" >> "$work/docs"
  echo "round $r/$rounds done" >&2
done

median() { awk -v c="$2" '{ print $c }' "$work/$1" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { awk '{ print $1 }' "$work/$1" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f..%.3f", lo, hi }'; }

echo "$count files of $bytes bytes, $rounds interleaved rounds (S V M T), whole processes"
printf "  %-46s %8s  %-15s %8s\n" "series" "wall s" "min..max" "cpu s"
for s in S V M T; do
  case $s in
    S) name="S  sealwick-sign-dir, Ed25519, no timestamps" ;;
    V) name="V  sealwick-verify of S's sidecars" ;;
    M) name="M  minisign -V, once per file" ;;
    T) name="T  sealwick-verify, two tokens a file" ;;
  esac
  printf "  %-46s %8.3f  %-15s %8.3f\n" "$name" "$(median $s 1)" "$(spread $s)" "$(median $s 2)"
done
awk -v s="$(median S 1)" -v v="$(median V 1)" -v m="$(median M 1)" -v t="$(median T 1)" 'BEGIN {
  printf "ratio V/S (verify / sign):           %.3f (goal <= 1.00)\n", v / s
  printf "ratio V/M (verify / minisign -V):    %.3f\n", v / m
  printf "ratio T/M (with tokens / minisign):  %.3f\n", t / m
}'
echo "DID documents fetched per verify run: V $(awk '$1 == "V" { print $2 }' "$work/docs" | sort -u | paste -sd,)" \
  "(one signer document), T $(awk '$1 == "T" { print $2 }' "$work/docs" | sort -u | paste -sd,) (signer and two authorities)"
