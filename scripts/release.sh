#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A signed release: the Debian package (cpack) and, when a Windows build is
# given, its zip (scripts/package-windows.sh), their SHA256SUMS, and beside
# each of them a .vrfy sidecar made by sealwick-sign-dir with the release
# profile. Each sidecar is checked with sealwick-verify before the script
# ends: pinned to the release DID, the ML-DSA-44 proof required, and
# timestamps from at least two authorities, so the signatures outlive a
# rotation of the release key.
#
#   bash scripts/release.sh --out DIR --profile NAME --did DID [--build DIR] [--windows DIR]
#
# --build    a configured and built Linux tree (default: build), whose
#            programs sign and verify
# --windows  a Windows build (scripts/build-windows.sh); without it the
#            release holds the Debian package alone
# The signing home is SEALWICK_HOME (or ~/.sealwick), as for any signing run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

out= profile= did= build=$root/build windows=
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --profile) profile=$2; shift 2 ;;
    --did) did=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    *) echo "release.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$out" ] || [ -z "$profile" ] || [ -z "$did" ]; then
  echo "usage: bash scripts/release.sh --out DIR --profile NAME --did DID [--build DIR] [--windows DIR]" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -n "$(ls -A "$out")" ]; then
  echo "release.sh: $out is not empty" >&2
  exit 1
fi

echo "-- the Debian package"
(cd "$build" && cpack -G DEB -B "$out/.cpack" >/dev/null)
mv "$out"/.cpack/sealwick_*.deb "$out/"
rm -rf "$out/.cpack"
if [ -n "$windows" ]; then
  echo "-- the Windows zip"
  bash "$root/scripts/package-windows.sh" "$windows" >"$out/.zip.log"
  zip=$(head -n 1 "$out/.zip.log")
  rm -f "$out/.zip.log"
  cp "$zip" "$out/"
fi
(cd "$out" && sha256sum -- * >SHA256SUMS)

echo "-- signing with the profile $profile"
"$build/sealwick-sign-dir" "$out" --profile "$profile" --reason "Release" >/dev/null

echo "-- verifying each artifact against $did"
cd "$out"
for f in *; do
  case "$f" in *.vrfy) continue ;; esac
  "$build/sealwick-verify" --quiet --signer "$did" --require-pq --timestamps 2 "$f"
  echo "verified: $f"
done
