// SPDX-License-Identifier: Apache-2.0
// Rejection samplers over SHAKE output. The matrix and challenge samplers work
// on public seeds, so their loops may branch freely. The secret samplers
// (ExpandS, ExpandMask) compute coefficient values without branches; which
// nibbles ExpandS rejects does depend on the secret stream, but rejected
// nibbles are discarded and independent of the accepted ones, so that timing
// says nothing about the key.
#include "mldsa/sample.h"

#include <openssl/crypto.h>

#include <cstring>

#include "mldsa/shake.h"

namespace sealwick::mldsa {

void SampleNTTPoly(Poly& a, std::span<const uint8_t, 32> rho, uint8_t column, uint8_t row) {
  uint8_t seed[34];
  std::memcpy(seed, rho.data(), 32);
  seed[32] = column;
  seed[33] = row;
  Shake128 g;
  g.Absorb(seed);
  // Five blocks give 280 candidates, enough for 256 coefficients almost
  // always; both sizes are multiples of 3, so candidates never straddle.
  constexpr size_t kFirstBlocks = 5;
  uint8_t buf[kFirstBlocks * Shake128::kRate];
  g.SqueezeBlocks(buf, kFirstBlocks);
  size_t len = sizeof(buf);
  size_t pos = 0;
  int count = 0;
  while (count < kN) {
    if (pos + 3 > len) {
      g.SqueezeBlocks(buf, 1);
      len = Shake128::kRate;
      pos = 0;
    }
    const uint32_t v =
        uint32_t(buf[pos]) | uint32_t(buf[pos + 1]) << 8 | uint32_t(buf[pos + 2] & 0x7f) << 16;
    pos += 3;
    if (v < uint32_t(kQ)) a.c[count++] = int32_t(v);
  }
}

void ExpandA(Matrix& a, std::span<const uint8_t, 32> rho) {
  for (int r = 0; r < kK; ++r) {
    for (int s = 0; s < kL; ++s) SampleNTTPoly(a[r][s], rho, uint8_t(s), uint8_t(r));
  }
}

namespace {

// One coefficient in [-2, 2] from a nibble below 15: 2 - (b mod 5). The
// modulus by a constant compiles to a multiply, not a division.
inline int32_t etaFromNibble(uint32_t b) {
  return 2 - int32_t(b - 5 * ((b * 205) >> 10));
}

void rejBoundedPoly(Poly& a, std::span<const uint8_t, 64> rhoPrime, uint16_t index) {
  uint8_t seed[66];
  std::memcpy(seed, rhoPrime.data(), 64);
  seed[64] = uint8_t(index);
  seed[65] = uint8_t(index >> 8);
  Shake256 h;
  h.Absorb(seed);
  uint8_t buf[Shake256::kRate];
  size_t pos = sizeof(buf);
  int count = 0;
  while (count < kN) {
    if (pos == sizeof(buf)) {
      h.SqueezeBlocks(buf, 1);
      pos = 0;
    }
    const uint32_t b = buf[pos++];
    const uint32_t lo = b & 15;
    const uint32_t hi = b >> 4;
    if (lo < 15) a.c[count++] = etaFromNibble(lo);
    if (hi < 15 && count < kN) a.c[count++] = etaFromNibble(hi);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(seed, sizeof(seed));
}

}  // namespace

void ExpandS(PolyVecL& s1, PolyVecK& s2, std::span<const uint8_t, 64> rhoPrime) {
  for (int r = 0; r < kL; ++r) rejBoundedPoly(s1[r], rhoPrime, uint16_t(r));
  for (int r = 0; r < kK; ++r) rejBoundedPoly(s2[r], rhoPrime, uint16_t(r + kL));
}

void ExpandMask(PolyVecL& y, std::span<const uint8_t, 64> rhoPrimePrime, uint16_t kappa) {
  constexpr size_t kPolyBytes = 32 * 18;  // 18 bits a coefficient
  uint8_t seed[66];
  std::memcpy(seed, rhoPrimePrime.data(), 64);
  uint8_t buf[kPolyBytes];
  for (int r = 0; r < kL; ++r) {
    const uint16_t index = uint16_t(kappa + r);
    seed[64] = uint8_t(index);
    seed[65] = uint8_t(index >> 8);
    Shake256 h;
    h.Absorb(seed);
    h.Squeeze(buf);
    // Four coefficients per 9 bytes, least significant bit first.
    for (int i = 0; i < kN / 4; ++i) {
      const uint8_t* b = buf + 9 * i;
      uint64_t v = 0;
      for (int j = 0; j < 8; ++j) v |= uint64_t(b[j]) << (8 * j);
      const uint32_t top = b[8];
      y[r].c[4 * i + 0] = kGamma1 - int32_t(v & 0x3ffff);
      y[r].c[4 * i + 1] = kGamma1 - int32_t((v >> 18) & 0x3ffff);
      y[r].c[4 * i + 2] = kGamma1 - int32_t((v >> 36) & 0x3ffff);
      y[r].c[4 * i + 3] = kGamma1 - int32_t(((v >> 54) & 0x3ff) | (top << 10));
    }
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(seed, sizeof(seed));
}

void SampleInBall(Poly& c, std::span<const uint8_t, 32> cTilde) {
  Shake256 h;
  h.Absorb(cTilde);
  uint8_t buf[Shake256::kRate];
  h.SqueezeBlocks(buf, 1);
  uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= uint64_t(buf[i]) << (8 * i);
  size_t pos = 8;
  c.c.fill(0);
  for (int i = kN - kTau; i < kN; ++i) {
    uint32_t j;
    do {
      if (pos == sizeof(buf)) {
        h.SqueezeBlocks(buf, 1);
        pos = 0;
      }
      j = buf[pos++];
    } while (j > uint32_t(i));
    c.c[i] = c.c[j];
    c.c[j] = 1 - 2 * int32_t(signs & 1);
    signs >>= 1;
  }
}

}  // namespace sealwick::mldsa
