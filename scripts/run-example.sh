#!/usr/bin/env bash
# The main job on the sample tree in examples/: builds the programs and runs
# sealwick-sign-dir over it (a dry run until signing is available).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target sealwick-sign-dir sealwick-encrypt

./build/sealwick-sign-dir examples --recursive --dry-run
