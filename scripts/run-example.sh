#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job: the whole system on one machine. Installs what is missing,
# builds the four programs and the development tool sealwick-testnet, creates
# a test network (a "world") in a temporary directory and serves it, signs
# examples/ with the post-quantum profile and timestamps from the world's two
# authorities, verifies every sidecar with sealwick-verify, encrypts one
# sample to a recipient by e-mail address with its sidecar bundled (answering
# the key menu), opens the envelope with sealwick-decrypt (which verifies the
# sidecar that came with it) and compares. Then it stops the server and removes the world
# and everything the run made in examples/; nothing is left running or
# behind, also when a step fails or the run is interrupted.
#
#   bash scripts/run-example.sh                 install, build, run
#   bash scripts/run-example.sh --built DIR     run with the programs already built in DIR
#   bash scripts/run-example.sh --built DIR --windows WINDIR
#                                               the same with the four programs of the
#                                               Windows build in WINDIR (*.exe) under wine;
#                                               sealwick-testnet is still DIR's
set -euo pipefail
cd "$(dirname "$0")/.."

windows=
if [ "${3:-}" = "--windows" ] && [ -n "${4:-}" ]; then
  windows=$(cd "$4" && pwd)
  . scripts/deps-dir.sh
  export WINEPREFIX=${WINEPREFIX:-$depsDir/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
fi
if [ "${1:-}" = "--built" ] && [ -n "${2:-}" ]; then
  bin=$(cd "$2" && pwd)
else
  bash scripts/install-deps.sh
  # A build directory of its own: the test command's build/ has other
  # settings, and sharing it would make each command rebuild the other's tree.
  cmake -S . -B build-example -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-example -j "$(nproc)" --target sealwick-sign-dir sealwick-encrypt \
    sealwick-verify sealwick-decrypt sealwick-testnet
  bin=$PWD/build-example
fi

work=$(mktemp -d)
server=
# Sidecars that were there before the run are kept aside (signing replaces
# them) and put back at the end.
find examples -name '*.vrfy' -type f | sort > "$work/before"
mkdir "$work/kept"
while IFS= read -r f; do cp -p --parents -- "$f" "$work/kept/"; done < "$work/before"
cleanup() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  find examples -name '*.vrfy' -type f | sort | comm -13 "$work/before" - | while IFS= read -r f; do
    rm -f -- "$f"
  done
  if [ -d "$work/kept/examples" ]; then
    (cd "$work/kept" && find examples -type f -print0 | xargs -0 -r cp -p --parents -t "$OLDPWD")
  fi
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start=$(date +%s)
step() { printf '\n== %s\n' "$*"; }
# One of the four programs: this build's, or the Windows build's under wine
# (its line ends made Unix ones, so the output reads the same).
prog() {
  local name=$1
  shift
  if [ -n "$windows" ]; then
    wine "$windows/$name.exe" "$@" 2> >(grep -v -e 'wine32 is missing' -e 'multiarch needs' \
      -e 'dpkg --add-arch' -e 'apt-get install wine32' >&2) | tr -d '\r'
  else
    "$bin/$name" "$@"
  fi
}
world=$work/world
sample=examples/reports/q3-summary.txt

step "1. A world in a temporary directory"
"$bin/sealwick-testnet" init "$world"

step "2. Serving it in the background"
"$bin/sealwick-testnet" serve "$world" >"$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 200); do
  grep -q '^Stop with' "$work/serve.log" && break
  if ! kill -0 "$server" 2>/dev/null; then
    server=
    cat "$work/serve.log"
    exit 1
  fi
  sleep 0.05
done
head -n 1 "$work/serve.log"
# shellcheck source=/dev/null
. "$world/env"

step "3. Signing examples/ with the post-quantum profile and both authorities"
prog sealwick-sign-dir examples --recursive --profile pq --reason "Main job"

step "4. Verifying every sidecar"
mapfile -t made < <(find examples -name '*.vrfy' -type f | sort | comm -13 "$work/before" -)
if prog sealwick-verify "${made[@]}" >"$work/verify.log"; then
  # The first report in full, then the tally.
  sed -n '1,/^  verified$/p' "$work/verify.log"
  tail -n 1 "$work/verify.log"
else
  cat "$work/verify.log"
  exit 1
fi

step "5. Encrypting $sample to team@$SEALWICK_TESTNET_DOMAIN, answering the key menu with 3"
printf '3\n' | prog sealwick-encrypt "$sample" "team@$SEALWICK_TESTNET_DOMAIN" --no-tui \
  --out "$work/q3-summary.txt.enc"

step "6. Opening the envelope with the finance key (its sidecar verified at once), comparing"
mkdir "$work/opened"
prog sealwick-decrypt "$work/q3-summary.txt.enc" --key "$world/keys/org/finance-encrypt.pem" \
  --out "$work/opened/q3-summary.txt" >"$work/decrypt.log" || { cat "$work/decrypt.log"; exit 1; }
# The opening in full; of the signature's checks (those of step 4) the tally.
sed -n '1,/^Signature:$/{/^Signature:$/!p}' "$work/decrypt.log"
cmp "$sample" "$work/opened/q3-summary.txt"
echo "the opened document is byte for byte $sample"
echo "and the sidecar that came with it verifies: $(grep -c '\[OK\]' "$work/decrypt.log") checks passed"

step "Done in $(($(date +%s) - start)) s"
kill -TERM "$server"
wait "$server" || true
server=
echo "the server answered $(grep -c -E '^[0-9:]{8} (GET|POST) ' "$work/serve.log") requests, then: $(tail -n 1 "$work/serve.log")"
echo "removing the world and the ${#made[@]} sidecars made in examples/"
