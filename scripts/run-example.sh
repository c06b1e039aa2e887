#!/usr/bin/env bash
# The main job on the sample tree in examples/: builds the programs, makes a
# throwaway configuration home (a fresh Ed25519 key from openssl, one active
# profile, timestamps off), signs every file of examples/ recursively, shows
# one sidecar, encrypts one sample file in direct mode to a throwaway X25519
# key (the envelope goes into the throwaway home), and removes the sidecars
# it made so the repository stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target sealwick-sign-dir sealwick-encrypt

home=$(mktemp -d)
before=$(mktemp)
find examples -name '*.vrfy' -type f | sort > "$before"
cleanup() {
  # Only the sidecars this run created; anything that was there stays.
  find examples -name '*.vrfy' -type f | sort | comm -13 "$before" - | while IFS= read -r f; do
    rm -f -- "$f"
  done
  rm -rf -- "$home" "$before"
}
trap cleanup EXIT

openssl genpkey -algorithm ed25519 -out "$home/signing.pem" 2>/dev/null
chmod 600 "$home/signing.pem"
cat > "$home/config.json" <<JSON
{
  "version": "3.5",
  "activeProfile": "example",
  "profiles": {
    "example": {
      "did": "did:web:example.sealwick.example",
      "keyType": "org",
      "keyId": "key-1",
      "privateKeyPath": "$home/signing.pem"
    }
  },
  "tsa": { "mode": "off" }
}
JSON

SEALWICK_HOME="$home" ./build/sealwick-sign-dir examples --recursive --reason "Example run"

shown=examples/invoices.csv.vrfy
echo
echo "== $shown =="
cat "$shown"

# Direct mode: the raw file sealed to an X25519 public key, no DID lookup.
openssl genpkey -algorithm x25519 -out "$home/recipient.pem" 2>/dev/null
openssl pkey -in "$home/recipient.pem" -pubout -out "$home/recipient.pub"
sample=examples/reports/q3-summary.txt
envelope="$home/q3-summary.txt.enc"
echo
echo "== sealwick-encrypt $sample --pub recipient.pub =="
./build/sealwick-encrypt "$sample" --pub "$home/recipient.pub" --out "$envelope"
n=$(stat -c %s "$sample")
m=$(stat -c %s "$envelope")
if [ "$m" -eq $((n + 60)) ]; then check="n + 60, as it should be"; else check="NOT n + 60"; fi
echo "$sample: $n bytes; envelope: $m bytes ($check)"
echo "its first 44 bytes, the ephemeral X25519 public key and the GCM nonce:"
od -A d -t x1 -N 44 "$envelope"
