#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Peak memory of a long signing run: sealwick-sign-dir over many small files
# (Ed25519 profile, timestamps off) against `minisign -S -m` over the same
# files, interleaved A B A B. Builds nothing.
#   tools/bench-signing-memory.sh build [files, default 50000] [rounds, default 3]
# Prints the median peak resident set size and wall time of each and the
# goal: sealwick-sign-dir under 64 MiB whatever the number of files.
set -euo pipefail

build=${1:?usage: $0 <build-dir> [files] [rounds]}
count=${2:-50000}
rounds=${3:-3}
signdir=$(realpath "$build/sealwick-sign-dir")
[[ -x "$signdir" ]] || { echo "missing $signdir" >&2; exit 1; }
command -v minisign > /dev/null || { echo "minisign is not installed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/sealwick-bench-mem.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
head -c $(( count * 512 )) /dev/urandom | split -b 512 -d -a 6 --additional-suffix=.dat - "$work/src/doc-"

home="$work/home"
mkdir -m 700 "$home"
openssl genpkey -algorithm ed25519 -out "$home/signing.pem" 2> /dev/null
cat > "$home/config.json" <<JSON
{"version": "3.5", "activeProfile": "bench",
 "profiles": {"bench": {"did": "did:web:bench.sealwick.example", "keyType": "org", "keyId": "key-1",
                        "privateKeyPath": "$home/signing.pem"}},
 "tsa": {"mode": "off"}}
JSON
minisign -G -W -p "$work/minisign.pub" -s "$work/minisign.key" > /dev/null

for ((r = 1; r <= rounds; r++)); do
  rm -rf "$work/a" "$work/b"
  cp -r "$work/src" "$work/a"
  cp -r "$work/src" "$work/b"
  SEALWICK_HOME="$home" /usr/bin/time -a -o "$work/A" -f "%M %e" "$signdir" "$work/a" > "$work/log" ||
    { tail -n 3 "$work/log" >&2; exit 1; }
  (cd "$work/b" && find . -maxdepth 1 -name '*.dat' -printf '%f\0' | sort -z |
    xargs -0 /usr/bin/time -a -o "$work/B" -f "%M %e" minisign -S -s "$work/minisign.key" -m > /dev/null)
  n=$(find "$work/a" -name '*.vrfy' | wc -l)
  (( n == count )) || { echo "round $r: $n sidecars for $count files" >&2; exit 1; }
  echo "round $r/$rounds done" >&2
done

median() { awk -v c="$2" '{ print $c }' "$work/$1" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# xargs may split minisign's list over several processes: each line is one.
echo "$count files, $rounds interleaved rounds"
printf "  sealwick-sign-dir  peak %6.1f MiB  wall %7.2f s (median; goal < 64 MiB)\n" \
  "$(awk -v k="$(median A 1)" 'BEGIN { print k / 1024 }')" "$(median A 2)"
printf "  minisign -S -m     peak %6.1f MiB  (median over %d processes)\n" \
  "$(awk -v k="$(median B 1)" 'BEGIN { print k / 1024 }')" "$(wc -l < "$work/B")"
