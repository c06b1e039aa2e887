#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent, and
# quick when everything is present already (no apt-get run at all then).
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config libssl-dev libcurl4-openssl-dev
          nlohmann-json3-dev libutf8proc-dev libfmt-dev libgtest-dev libgmock-dev
          libbenchmark-dev libcpp-httplib-dev tmux openssl minisign libfuzzer-16-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
$sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
