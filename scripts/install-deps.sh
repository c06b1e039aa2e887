#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build and the tests need. Idempotent, and
# quick when everything is present already (no apt-get run at all then). As
# root it installs directly; otherwise through sudo when there is one; a user
# with neither is told which packages to install, and the script fails.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config libssl-dev libcurl4-openssl-dev
          nlohmann-json3-dev libutf8proc-dev libfmt-dev libgtest-dev libgmock-dev
          libbenchmark-dev libcpp-httplib-dev clang-format tmux openssl minisign libfuzzer-16-dev
          scdoc man-db debootstrap zsh fish file ccache lintian libmicrohttpd-dev wrk)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them as root, then run this again:" >&2
  echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -qq
"${run[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
