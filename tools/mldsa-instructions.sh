#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions executed by ML-DSA-44 key generation, signing and
# verification, counted by valgrind (callgrind) for two builds of the library
# on one code path: a count does not move with the machine's load, so it
# shows whether a change made a path slower where timings are too noisy.
#   tools/mldsa-instructions.sh <old source dir> <old build dir> <new source dir> <new build dir> [path, default portable]
# Each build dir must hold libsealwick.a. A small driver is compiled against
# each library; every count covers one key, one signature and then 50 of the
# operation. Needs valgrind (apt-get install valgrind).
set -euo pipefail

[[ $# -ge 4 ]] || { echo "usage: $0 <old src> <old build> <new src> <new build> [path]" >&2; exit 1; }
path=${5:-portable}
command -v valgrind > /dev/null || { echo "valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/sealwick-mldsa-ic.XXXXXX)
trap 'rm -rf "$work"' EXIT
cat > "$work/driver.cpp" <<'EOF'
#include <array>
#include <cstdio>
#include <string>

#include "mldsa/mldsa.h"

using namespace sealwick::mldsa;

int main(int, char** argv) {
  const std::string what = argv[1];
  std::array<uint8_t, 32> seed{};
  const auto keys = KeyGenFromSeed(seed);
  uint8_t msg[64] = {7};
  const auto sig = *SignDeterministic(keys.privateKey, std::span(msg, 64));
  int n = 0;
  for (int i = 0; i < 50; ++i) {
    seed[1] = uint8_t(i);
    msg[0] = uint8_t(i);
    if (what == "keygen") n += KeyGenFromSeed(seed).publicKey[0];
    if (what == "sign") n += (*SignDeterministic(keys.privateKey, std::span(msg, 64)))[0];
    if (what == "verify") n += Verify(keys.publicKey, std::span(msg, 1), sig);
  }
  std::printf("%d\n", n);
}
EOF
libs="-lcrypto -lfmt -lutf8proc"
g++ -O2 -std=c++23 -I"$1/internal" "$work/driver.cpp" "$2/libsealwick.a" $libs -o "$work/old"
g++ -O2 -std=c++23 -I"$3/internal" "$work/driver.cpp" "$4/libsealwick.a" $libs -o "$work/new"

count() {
  SEALWICK_MLDSA_PATH=$path valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" "$2" 2>&1 |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

echo "instructions, path $path (one key and one signature, then 50 of each)"
for op in keygen sign verify; do
  o=$(count "$work/old" $op)
  n=$(count "$work/new" $op)
  awk -v op="$op" -v o="$o" -v n="$n" 'BEGIN { printf "  %-7s old %12d  new %12d  new/old %.3f\n", op, o, n, n / o }'
done
