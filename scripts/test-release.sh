#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The release step of the test command: scripts/release.sh run against a
# test network (its post-quantum profile as the release identity, its two
# authorities required), then every artifact and SHA256SUMS checked the way
# a user checks a download, sealwick-verify --signer <release DID>, and a
# copy of each with one byte flipped refused.
#
#   bash scripts/test-release.sh <linux-build> [<windows-build>]
#
# The last line is "release: ok (...)" or "release: FAILED (reason)".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
windows=()
[ -n "${2:-}" ] && [ -f "$2/sealwick-sign-dir.exe" ] && windows=(--windows "$(cd "$2" && pwd)")

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "release: FAILED ($1)"; exit 1; }
# The middle byte of a file, xor 1, written in place.
flipByte() {
  local off byte
  off=$(($(stat -c %s "$1") / 2))
  byte=$(od -An -tu1 -j "$off" -N1 "$1" | tr -d ' ')
  # shellcheck disable=SC2059
  printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$off" conv=notrunc status=none
}

. "$root/scripts/testnet-up.sh"
startTestnet "$build/sealwick-testnet" "$work" || fail "the test network did not start"
# shellcheck source=/dev/null
. "$work/w/env"
# The release identity is the pq profile's DID (each profile has its own).
did=$("$build/sealwick-setup" show --profile pq | awk '$1 == "did" { print $2; exit }')
[ -n "$did" ] || fail "no DID for the pq profile in the test network's configuration"

bash "$root/scripts/release.sh" --out "$work/dist" --profile pq --did "$did" --build "$build" \
  "${windows[@]}" || fail "release.sh failed"

checked=0
cd "$work/dist"
for f in *; do
  case "$f" in *.vrfy) continue ;; esac
  "$build/sealwick-verify" --quiet --signer "$did" --timestamps 2 "$f" >/dev/null ||
    fail "$f does not verify against $did"
  # The same file with its middle byte flipped, beside the same sidecar.
  mkdir -p "$work/flipped"
  cp "$f" "$f.vrfy" "$work/flipped/"
  flipByte "$work/flipped/$f" || fail "could not flip a byte of $f"
  if "$build/sealwick-verify" --quiet --signer "$did" "$work/flipped/$f" >/dev/null 2>&1; then
    fail "$f with a byte flipped still verifies"
  fi
  # Another signer's DID pinned: refused too.
  if "$build/sealwick-verify" --quiet --signer "did:web:other.sealwick.example" "$f" >/dev/null 2>&1; then
    fail "$f verifies for a signer that did not sign it"
  fi
  rm -rf "$work/flipped"
  checked=$((checked + 1))
done
grep -q '\.deb$' SHA256SUMS || fail "SHA256SUMS does not list the package"
sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match"
echo "release: ok ($checked artifacts signed, verified against $did and refused with a byte flipped:" \
  "$(ls | grep -v '\.vrfy$' | tr '\n' ' ' | sed 's/ $//'))"
