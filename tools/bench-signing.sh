#!/usr/bin/env bash
# Signing many small files: sealwick-sign-dir against `minisign -S -m` over
# the same files in one call. Builds nothing: pass the build directory that
# holds sealwick-sign-dir and pqkey.
#   tools/bench-signing.sh build [files, default 2000] [bytes each, default 4096]
# Three runs over identical copies of one set of random files:
#   1. sealwick-sign-dir with an Ed25519-only profile, timestamps off;
#   2. minisign (key made with -W, so no passphrase is asked);
#   3. sealwick-sign-dir with a post-quantum profile (Ed25519 + ML-DSA-44);
#   4. run 1 again over its own output: every sidecar is replaced, and a
#      replaced sidecar is flushed to disk before the rename.
# Each tool is timed as a whole process (start-up included). Prints the
# times, the per-file cost and the ratios to minisign; the goal for run 1 is
# a ratio of at most 1.0.
set -euo pipefail

build=${1:?usage: $0 <build-dir> [files] [bytes]}
count=${2:-2000}
bytes=${3:-4096}
signdir="$build/sealwick-sign-dir"
pqkey="$build/pqkey"
for exe in "$signdir" "$pqkey"; do
  [[ -x "$exe" ]] || { echo "missing $exe" >&2; exit 1; }
done
command -v minisign > /dev/null || { echo "minisign is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/sealwick-bench-sign.XXXXXX)
trap 'rm -rf "$work"' EXIT

# One set of files, copied three times so every tool starts from the same state.
mkdir "$work/src"
head -c $(( count * bytes )) /dev/urandom | split -b "$bytes" -d -a 6 --additional-suffix=.dat - "$work/src/doc-"
for d in ed minisign pq; do cp -r "$work/src" "$work/$d"; done
sync

# Configuration homes: one Ed25519 key, one ML-DSA-44 key, two profiles.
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

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

t0=$(now)
SEALWICK_HOME="$home" "$signdir" "$work/ed" --profile bench > "$work/ed.log"
t1=$(now)
t_ed=$(elapsed "$t0" "$t1")

mapfile -t files < <(cd "$work/minisign" && ls -1 | sort)
t0=$(now)
(cd "$work/minisign" && minisign -S -s "$work/minisign.key" -m "${files[@]}" > /dev/null)
t1=$(now)
t_mini=$(elapsed "$t0" "$t1")

t0=$(now)
SEALWICK_HOME="$home" "$signdir" "$work/pq" --profile bench-pq > "$work/pq.log"
t1=$(now)
t_pq=$(elapsed "$t0" "$t1")

t0=$(now)
SEALWICK_HOME="$home" "$signdir" "$work/ed" --profile bench > "$work/ed2.log"
t1=$(now)
t_re=$(elapsed "$t0" "$t1")

n_ed=$(find "$work/ed" -name '*.vrfy' | wc -l)
n_pq=$(find "$work/pq" -name '*.vrfy' | wc -l)
n_mini=$(find "$work/minisign" -name '*.minisig' | wc -l)
if (( n_ed != count || n_pq != count || n_mini != count )); then
  echo "incomplete run: $n_ed / $n_pq sidecars, $n_mini minisign signatures for $count files" >&2
  tail -n 3 "$work/ed.log" "$work/pq.log" >&2
  exit 1
fi
grep -q '"version": "3.0"' "$(find "$work/pq" -name '*.vrfy' | head -n 1)" ||
  { echo "post-quantum run did not produce version 3.0 documents" >&2; exit 1; }

awk -v n="$count" -v b="$bytes" -v e="$t_ed" -v m="$t_mini" -v p="$t_pq" -v r="$t_re" 'BEGIN {
  printf "%d files of %d bytes, one run each (whole process)\n", n, b
  printf "  sealwick-sign-dir, Ed25519        %7.3f s  %7.1f us/file\n", e, e / n * 1e6
  printf "  minisign -S -m                    %7.3f s  %7.1f us/file\n", m, m / n * 1e6
  printf "  sealwick-sign-dir, + ML-DSA-44    %7.3f s  %7.1f us/file\n", p, p / n * 1e6
  printf "  sealwick-sign-dir, Ed25519 again  %7.3f s  %7.1f us/file (replacing sidecars)\n", r, r / n * 1e6
  printf "ratio Ed25519 run / minisign:   %.3f (goal <= 1.00)\n", e / m
  printf "ratio ML-DSA-44 run / minisign: %.3f\n", p / m
  printf "ratio replacing run / minisign: %.3f\n", r / m
}'
