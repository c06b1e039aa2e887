#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Signing many small files: sealwick-sign-dir against `minisign -S -m` over
# the same files in one call, interleaved. Builds nothing: pass the build
# directory that holds sealwick-sign-dir and pqkey.
#   tools/bench-signing.sh build [files, default 2000] [bytes each, default 4096] [rounds, default 5]
# Every round runs, in this order, over fresh copies of one set of random files:
#   A  sealwick-sign-dir, Ed25519-only profile, timestamps off, no sidecars yet;
#   B  minisign -S -m (key made with -W, so no passphrase is asked), no signatures yet;
#   A' sealwick-sign-dir again over its own output: every sidecar is replaced;
#   B' minisign again over its own output: every signature is replaced;
#   P  sealwick-sign-dir with a post-quantum profile (Ed25519 + ML-DSA-44).
# Each run is a whole process (start-up included), timed by /usr/bin/time.
# Prints the median wall time of each series with its spread (min..max, how
# noisy the machine was), the median user+system CPU time and peak memory,
# and the ratios of the medians; goals: A/B <= 1.0 and A'/B <= 1.2.
# SEALWICK_SIGN_JOBS is passed through (unset: the program's default).
set -euo pipefail

build=${1:?usage: $0 <build-dir> [files] [bytes] [rounds]}
count=${2:-2000}
bytes=${3:-4096}
rounds=${4:-5}
signdir=$(realpath "$build/sealwick-sign-dir")
pqkey="$build/pqkey"
for exe in "$signdir" "$pqkey"; do
  [[ -x "$exe" ]] || { echo "missing $exe" >&2; exit 1; }
done
command -v minisign > /dev/null || { echo "minisign is not installed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/sealwick-bench-sign.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/src"
head -c $(( count * bytes )) /dev/urandom | split -b "$bytes" -d -a 6 --additional-suffix=.dat - "$work/src/doc-"
mapfile -t files < <(cd "$work/src" && ls -1 | sort)

home="$work/home"
mkdir -m 700 "$home"
openssl genpkey -algorithm ed25519 -out "$home/signing.pem" 2> /dev/null
"$pqkey" "$home/pq.key" "$home/pq.pub"
cat > "$home/config.json" <<JSON
{
  "version": "3.5",
  "activeProfile": "bench",
  "profiles": {
    "bench": {
      "did": "did:web:bench.sealwick.example",
      "keyType": "org",
      "keyId": "key-1",
      "privateKeyPath": "$home/signing.pem"
    },
    "bench-pq": {
      "did": "did:web:bench.sealwick.example",
      "keyType": "org",
      "keyId": "key-1",
      "privateKeyPath": "$home/signing.pem",
      "pqKeyId": "pq-1",
      "pqPrivateKeyPath": "$home/pq.key"
    }
  },
  "tsa": { "mode": "off" }
}
JSON
minisign -G -W -p "$work/minisign.pub" -s "$work/minisign.key" > /dev/null

# timed <series> <command...>: appends "wall cpu maxrss_kib" to $work/<series>.
timed() {
  local series=$1
  shift
  /usr/bin/time -o "$work/t" -f "%e %U %S %M" "$@" > "$work/log" 2>&1 ||
    { echo "failed: $*" >&2; tail -n 5 "$work/log" >&2; exit 1; }
  awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$work/t" >> "$work/$series"
}

fresh() {
  rm -rf "$work/$1"
  cp -r "$work/src" "$work/$1"
  sync
}

sign_ed=(env SEALWICK_HOME="$home" "$signdir" "$work/ed" --profile bench)
sign_pq=(env SEALWICK_HOME="$home" "$signdir" "$work/pq" --profile bench-pq)
sign_mini=(env -C "$work/mini" minisign -S -s "$work/minisign.key" -m "${files[@]}")

for ((r = 1; r <= rounds; r++)); do
  fresh ed
  fresh mini
  fresh pq
  timed A "${sign_ed[@]}"
  timed B "${sign_mini[@]}"
  sync
  timed A2 "${sign_ed[@]}"
  timed B2 "${sign_mini[@]}"
  sync
  timed P "${sign_pq[@]}"
  n_ed=$(find "$work/ed" -name '*.vrfy' | wc -l)
  n_mini=$(find "$work/mini" -name '*.minisig' | wc -l)
  n_pq=$(find "$work/pq" -name '*.vrfy' | wc -l)
  if (( n_ed != count || n_mini != count || n_pq != count )); then
    echo "incomplete round $r: $n_ed / $n_pq sidecars, $n_mini signatures for $count files" >&2
    exit 1
  fi
  grep -q '"version": "3.0"' "$(find "$work/pq" -name '*.vrfy' | head -n 1)" ||
    { echo "post-quantum run did not produce version 3.0 documents" >&2; exit 1; }
  echo "round $r/$rounds done" >&2
done

# median <series> <column>
median() { awk -v c="$2" '{ print $c }' "$work/$1" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { awk '{ print $1 }' "$work/$1" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f..%.3f", lo, hi }'; }

echo "$count files of $bytes bytes, $rounds interleaved rounds (A B A' B' P), whole processes; SEALWICK_SIGN_JOBS=${SEALWICK_SIGN_JOBS:-default}"
printf "  %-40s %8s  %-15s %8s %9s\n" "series" "wall s" "min..max" "cpu s" "peak MiB"
for s in A B A2 B2 P; do
  case $s in
    A) name="A  sealwick-sign-dir, Ed25519" ;;
    B) name="B  minisign -S -m" ;;
    A2) name="A' sealwick-sign-dir again (replacing)" ;;
    B2) name="B' minisign again (replacing)" ;;
    P) name="P  sealwick-sign-dir, + ML-DSA-44" ;;
  esac
  printf "  %-40s %8.3f  %-15s %8.3f %9.1f\n" "$name" "$(median $s 1)" "$(spread $s)" \
    "$(median $s 2)" "$(awk -v k="$(median $s 3)" 'BEGIN { print k / 1024 }')"
done
awk -v a="$(median A 1)" -v b="$(median B 1)" -v a2="$(median A2 1)" -v b2="$(median B2 1)" \
  -v p="$(median P 1)" 'BEGIN {
  printf "ratio A/B   (fresh directory):      %.3f (goal <= 1.00)\n", a / b
  printf "ratio A'\''/B  (signed again):         %.3f (goal <= 1.20)\n", a2 / b
  printf "ratio A'\''/B'\'' (both signed again):    %.3f\n", a2 / b2
  printf "ratio P/B   (with ML-DSA-44):       %.3f\n", p / b
}'
