#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# sealwick-decrypt against age (`age -d` with an age-keygen identity) on one
# large envelope in the page cache: wall time, CPU time and peak memory
# (/usr/bin/time -v's maximum resident set size) of a direct-mode envelope
# (the raw file) and of a bundle (Base64 in JSON, sealed by sealwick-encrypt
# in DID mode, the recipient's DID document served over HTTPS on loopback by
# `openssl s_server -WWW` under a throwaway CA). The point is memory: the
# envelope streams through, so the peak stays the same whatever the size.
#   tools/bench-decrypt.sh build [size-in-MiB, default 300] [rounds, default 3]
# Each round runs direct, bundle, age one after another (interleaved, so a
# noisy neighbour hits all three alike); outputs are removed and dirty pages
# written back (sync) before every run, untimed. Every output is compared
# with the original once. Prints the medians and the ratios to age; goal:
# peak memory < 32 MiB for both modes.
set -euo pipefail

build=${1:?usage: $0 <build-dir> [size-MiB] [rounds]}
size_mib=${2:-300}
rounds=${3:-3}
bin="$(cd "$build" && pwd)"
for p in sealwick-encrypt sealwick-decrypt; do
  [[ -x "$bin/$p" ]] || { echo "missing $bin/$p (build target $p)" >&2; exit 1; }
done

if ! command -v age > /dev/null || ! command -v age-keygen > /dev/null; then
  echo "installing age"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends age < /dev/null
fi
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }

free_kib=$(df -Pk /tmp | awk 'NR == 2 {print $4}')
need_kib=$(( size_mib * 1024 * 7 + 512 * 1024 ))
if (( free_kib < need_kib )); then
  echo "not enough space in /tmp: $(( free_kib / 1024 )) MiB free, need $(( need_kib / 1024 )) MiB" >&2
  exit 1
fi

work=$(mktemp -d /tmp/sealwick-bench-dec.XXXXXX)
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir home www out

# Keys: ours (X25519 PEM, and its raw public key in multibase for the DID
# document) and age's.
openssl genpkey -algorithm x25519 -out x25519.pem 2> /dev/null
openssl pkey -in x25519.pem -pubout -out x25519.pub
multibase="u$(openssl pkey -pubin -in x25519.pub -outform DER | tail -c 32 | basenc --base64url | tr -d '=\n')"
age-keygen -o age.key 2> /dev/null
age_recipient=$(age-keygen -y age.key)

# A CA and a certificate for 127.0.0.1; the program trusts the CA through
# SSL_CERT_FILE.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=bench CA" \
  -keyout ca.key -out ca.pem 2> /dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout srv.key -out srv.csr 2> /dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > san.ext
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext \
  -out srv.pem 2> /dev/null

# The DID document, served by s_server -WWW from www/ on a free port.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  port=$(( 20000 + RANDOM % 40000 ))
  did="did:web:127.0.0.1%3A$port"
  mkdir -p www/.well-known
  cat > www/.well-known/did.json << JSON
{"@context":["https://www.w3.org/ns/did/v1"],"id":"$did",
 "verificationMethod":[{"id":"$did#active-encrypt","type":"X25519KeyAgreementKey2020","controller":"$did","publicKeyMultibase":"$multibase"}],
 "keyAgreement":["$did#active-encrypt"]}
JSON
  (cd www && exec openssl s_server -accept "127.0.0.1:$port" -cert ../srv.pem -key ../srv.key \
    -WWW -quiet > /dev/null 2>&1) &
  server_pid=$!
  sleep 0.5
  if kill -0 "$server_pid" 2> /dev/null; then break; fi
  server_pid=""
done
[[ -n "$server_pid" ]] || { echo "could not start openssl s_server" >&2; exit 1; }

file="$work/data.bin"
head -c $(( size_mib * 1024 * 1024 )) /dev/urandom > "$file"

export SSL_CERT_FILE="$work/ca.pem" SEALWICK_HOME="$work/home"
"$bin/sealwick-encrypt" "$file" --pub x25519.pub --out direct.enc > /dev/null
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  if out=$("$bin/sealwick-encrypt" "$file" "$did" --no-tui --out bundle.enc 2>&1); then break; fi
  (( attempt < 10 )) || { echo "DID mode failed: $out" >&2; exit 1; }
  sleep 0.5
done
age -r "$age_recipient" -o data.age "$file"
cat direct.enc bundle.enc data.age > /dev/null

direct=("$bin/sealwick-decrypt" direct.enc --key x25519.pem --out out/direct.bin)
bundle=("$bin/sealwick-decrypt" bundle.enc --key x25519.pem --out out/bundle.bin)
agecmd=(age -d -i age.key -o out/age.bin data.age)

# Once: every output is the file.
"${direct[@]}" > /dev/null && cmp "$file" out/direct.bin
"${bundle[@]}" > /dev/null && cmp "$file" out/bundle.bin
"${agecmd[@]}" && cmp "$file" out/age.bin

# measure <name> <command...>: appends "seconds maxrss-KiB cpu-seconds" to
# <name>.txt.
measure() {
  local name=$1
  shift
  rm -f out/*
  sync
  /usr/bin/time -v -o time.txt "$@" > /dev/null
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0
                                          for (i = 1; i <= n; i++) s = s * 60 + p[i] }
              /Maximum resident set size/ { m = $2 }
              /User time|System time/ { c += $2 }
              END { printf "%.3f %d %.3f\n", s, m, c }' time.txt >> "$name.txt"
}

for (( r = 1; r <= rounds; r++ )); do
  measure direct "${direct[@]}"
  measure bundle "${bundle[@]}"
  measure age "${agecmd[@]}"
done

median() {  # median of column $2 of file $1
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

td=$(median direct.txt 1); md=$(median direct.txt 2); cd=$(median direct.txt 3)
tb=$(median bundle.txt 1); mb=$(median bundle.txt 2); cb=$(median bundle.txt 3)
ta=$(median age.txt 1); ma=$(median age.txt 2); ca=$(median age.txt 3)
echo "envelopes of $size_mib MiB of random bytes (page cache), $rounds interleaved rounds, medians"
echo "runs (wall seconds, peak KiB, cpu seconds):"
paste -d' ' direct.txt bundle.txt age.txt | awk '{ printf "  direct %6.3f s %6d KiB %6.3f s | bundle %6.3f s %6d KiB %6.3f s | age %6.3f s %6d KiB %6.3f s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }'
awk -v mib="$size_mib" -v td="$td" -v tb="$tb" -v ta="$ta" -v md="$md" -v mb="$mb" -v ma="$ma" \
    -v cd="$cd" -v cb="$cb" -v ca="$ca" 'BEGIN {
  printf "  direct envelope  %7.3f s  %7.1f MiB/s  peak %6.1f MiB  cpu %6.3f s\n", td, mib / td, md / 1024, cd
  printf "  bundle envelope  %7.3f s  %7.1f MiB/s  peak %6.1f MiB  cpu %6.3f s\n", tb, mib / tb, mb / 1024, cb
  printf "  age -d           %7.3f s  %7.1f MiB/s  peak %6.1f MiB  cpu %6.3f s\n", ta, mib / ta, ma / 1024, ca
  printf "ratio direct / age: %.3f wall, %.3f cpu\n", td / ta, cd / ca
  printf "ratio bundle / age: %.3f wall, %.3f cpu\n", tb / ta, cb / ca
  printf "peak memory goal < 32 MiB: direct %s, bundle %s\n", (md < 32768 ? "met" : "MISSED"), (mb < 32768 ? "met" : "MISSED")
}'
