#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# sealwick-encrypt against age (`age -r` to an X25519 recipient from
# age-keygen) on one large file in the page cache: wall time and peak memory
# (/usr/bin/time -v's maximum resident set size) of direct mode (raw file to
# a PEM key) and DID mode (Base64 bundle, the recipient's DID document served
# over HTTPS on loopback by `openssl s_server -WWW` under a throwaway CA).
#   tools/bench-encrypt.sh build [size-in-MiB, default 1024] [rounds, default 5]
# Each round runs direct, DID, age one after another (interleaved, so a
# noisy neighbour hits all three alike); outputs are removed and dirty pages
# written back (sync) before every run, untimed. Prints the medians and the
# ratios to age; goals: direct <= 0.8x, DID <= 1.0x, peak memory < 32 MiB.
set -euo pipefail

build=${1:?usage: $0 <build-dir> [size-MiB] [rounds]}
size_mib=${2:-1024}
rounds=${3:-5}
prog="$(cd "$build" && pwd)/sealwick-encrypt"
[[ -x "$prog" ]] || { echo "missing $prog (build target sealwick-encrypt)" >&2; exit 1; }

if ! command -v age > /dev/null || ! command -v age-keygen > /dev/null; then
  echo "installing age"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends age < /dev/null
fi
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }

free_kib=$(df -Pk /tmp | awk 'NR == 2 {print $4}')
need_kib=$(( size_mib * 1024 * 4 + 512 * 1024 ))
if (( free_kib < need_kib )); then
  echo "not enough space in /tmp: $(( free_kib / 1024 )) MiB free, need $(( need_kib / 1024 )) MiB" >&2
  exit 1
fi

work=$(mktemp -d /tmp/sealwick-bench-enc.XXXXXX)
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir home www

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
cat "$file" > /dev/null

export SSL_CERT_FILE="$work/ca.pem" SEALWICK_HOME="$work/home"
direct=("$prog" "$file" --pub x25519.pub --out out.enc)
didmode=("$prog" "$file" "$did" --no-tui --out out.enc)
agecmd=(age -r "$age_recipient" -o out.age "$file")

# Checks once that every command works and that DID mode took the network path.
# (s_server may take a moment to accept.)
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  if out=$("${didmode[@]}" 2>&1); then break; fi
  (( attempt < 10 )) || { echo "DID mode failed: $out" >&2; exit 1; }
  sleep 0.5
done
"${direct[@]}" > /dev/null
"${agecmd[@]}"

# measure <name> <command...>: appends "seconds maxrss-KiB cpu-seconds" to
# <name>.txt (cpu: user + system, which a busy machine inflates less than
# wall time).
measure() {
  local name=$1
  shift
  rm -f out.enc out.meta out.age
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
  measure did "${didmode[@]}"
  measure age "${agecmd[@]}"
done

median() {  # median of column $2 of file $1
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

td=$(median direct.txt 1); md=$(median direct.txt 2); cd=$(median direct.txt 3)
tD=$(median did.txt 1); mD=$(median did.txt 2); cD=$(median did.txt 3)
ta=$(median age.txt 1); ma=$(median age.txt 2); ca=$(median age.txt 3)
echo "file: $size_mib MiB of random bytes (page cache), $rounds interleaved rounds, medians"
echo "runs (wall seconds, peak KiB, cpu seconds):"
paste -d' ' direct.txt did.txt age.txt | awk '{ printf "  direct %6.3f s %6d KiB %6.3f s | DID %6.3f s %6d KiB %6.3f s | age %6.3f s %6d KiB %6.3f s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }'
awk -v mib="$size_mib" -v td="$td" -v tD="$tD" -v ta="$ta" -v md="$md" -v mD="$mD" -v ma="$ma" \
    -v cd="$cd" -v cD="$cD" -v ca="$ca" 'BEGIN {
  printf "  direct mode   %7.3f s  %7.1f MiB/s  peak %6.1f MiB  cpu %6.3f s\n", td, mib / td, md / 1024, cd
  printf "  DID mode      %7.3f s  %7.1f MiB/s  peak %6.1f MiB  cpu %6.3f s\n", tD, mib / tD, mD / 1024, cD
  printf "  age -r        %7.3f s  %7.1f MiB/s  peak %6.1f MiB  cpu %6.3f s\n", ta, mib / ta, ma / 1024, ca
  printf "ratio direct / age: %.3f wall (goal <= 0.80), %.3f cpu\n", td / ta, cd / ca
  printf "ratio DID / age:    %.3f wall (goal <= 1.00), %.3f cpu\n", tD / ta, cD / ca
}'
