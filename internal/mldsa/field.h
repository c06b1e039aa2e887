// SPDX-License-Identifier: Apache-2.0
// Arithmetic in Z_q[X]/(X^256 + 1) for ML-DSA-44: Montgomery reduction in
// int32, the number-theoretic transform, the rounding functions (Power2Round,
// Decompose, hints) and the norm check. Everything that may touch secret
// coefficients is written without secret-dependent branches or table
// indices: reductions are multiply-and-shift, comparisons become masks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sealwick::mldsa {

inline constexpr int kN = 256;
inline constexpr int32_t kQ = 8380417;
inline constexpr int kD = 13;
inline constexpr int kK = 4;
inline constexpr int kL = 4;
inline constexpr int kEta = 2;
inline constexpr int kTau = 39;
inline constexpr int kBeta = 78;
inline constexpr int kOmega = 80;
inline constexpr int32_t kGamma1 = 1 << 17;
inline constexpr int32_t kGamma2 = (kQ - 1) / 88;

// Aligned to a cache line so that vector loads never straddle two.
struct alignas(64) Poly {
  std::array<int32_t, kN> c;
};
using PolyVecL = std::array<Poly, kL>;
using PolyVecK = std::array<Poly, kK>;

// Returns a * 2^-32 mod q, in (-q, q) for |a| < 2^31 * q.
// q^-1 mod 2^32, by Newton iteration.
inline constexpr uint32_t kQInv = [] {
  uint32_t x = 1;
  for (int i = 0; i < 5; ++i) x *= 2 - uint32_t(kQ) * x;
  return x;
}();
static_assert(uint32_t(kQ) * kQInv == 1);

constexpr int32_t MontgomeryReduce(int64_t a) {
  const int32_t t = int32_t(uint32_t(uint64_t(a)) * kQInv);
  return int32_t((a - int64_t(t) * kQ) >> 32);
}

// A representative of a mod q in [-6283009, 6283007]; for a value whose
// centred representative is below about 2^21 in magnitude it is exactly that.
constexpr int32_t Reduce32(int32_t a) {
  const int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// Adds q to a negative value.
constexpr int32_t AddQIfNegative(int32_t a) {
  return a + ((a >> 31) & kQ);
}

// The representative in [0, q).
constexpr int32_t Freeze(int32_t a) {
  return AddQIfNegative(Reduce32(a));
}

// Splits a in [0, q) into a1 * 2^13 + a0 with a0 in (-2^12, 2^12].
constexpr int32_t Power2Round(int32_t a, int32_t* a0) {
  const int32_t a1 = (a + (1 << (kD - 1)) - 1) >> kD;
  *a0 = a - (a1 << kD);
  return a1;
}

// High and low bits of a in [0, q) with respect to 2 * gamma2, including the
// wrap at q - 1 (high bits 0, low bits shifted down by one).
constexpr int32_t Decompose(int32_t a, int32_t* a0) {
  // a1 = round(a / (2 * gamma2)) by multiplication: 2 * gamma2 = 128 * 1488
  // and 2^24 / 1488 = 11275 (exactly enough over the whole range).
  int32_t a1 = (a + 127) >> 7;
  a1 = (a1 * 11275 + (1 << 23)) >> 24;
  a1 ^= ((43 - a1) >> 31) & a1;  // 44 becomes 0
  int32_t r0 = a - a1 * 2 * kGamma2;
  r0 -= (((kQ - 1) / 2 - r0) >> 31) & kQ;
  *a0 = r0;
  return a1;
}

constexpr int32_t HighBits(int32_t a) {
  int32_t a0 = 0;
  return Decompose(a, &a0);
}

// Corrects the high bits of a in [0, q) by the hint bit h.
constexpr int32_t UseHint(int32_t a, int32_t h) {
  int32_t a0 = 0;
  const int32_t a1 = Decompose(a, &a0);
  if (h == 0) return a1;
  if (a0 > 0) return a1 == 43 ? 0 : a1 + 1;
  return a1 == 0 ? 43 : a1 - 1;
}

// The twiddle factors of the transforms, computed at compile time from the
// 512th root of unity 1753 and already scaled by the Montgomery factor 2^32,
// so that each butterfly needs a single Montgomery reduction.
namespace twiddle {

constexpr uint64_t powMod(uint64_t base, uint64_t exp) {
  uint64_t result = 1;
  base %= kQ;
  while (exp > 0) {
    if (exp & 1) result = result * base % kQ;
    base = base * base % kQ;
    exp >>= 1;
  }
  return result;
}

constexpr uint32_t bitReverse8(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1) << (7 - i);
  return r;
}

constexpr int32_t centred(uint64_t v) {
  return v > uint64_t(kQ) / 2 ? int32_t(v) - kQ : int32_t(v);
}

inline constexpr uint64_t kMont = (uint64_t(1) << 32) % kQ;
inline constexpr uint64_t kRoot = 1753;
static_assert(powMod(kRoot, 256) == uint64_t(kQ) - 1, "1753 must be a primitive 512th root");

// zetas[i] = 1753^bitrev8(i) * 2^32 mod q, centred.
inline constexpr std::array<int32_t, kN> kZetas = [] {
  std::array<int32_t, kN> z{};
  for (uint32_t i = 0; i < kN; ++i) z[i] = centred(powMod(kRoot, bitReverse8(i)) * kMont % kQ);
  return z;
}();

// 2^64 / 256 mod q: the inverse transform's scaling, with one extra factor
// 2^32 left in so that the Montgomery product before it is undone.
inline constexpr int32_t kInvScale = centred(kMont * kMont % kQ * powMod(256, kQ - 2) % kQ);

}  // namespace twiddle
using twiddle::kInvScale;
using twiddle::kZetas;

void NTT(Poly& a);
// Inverse transform, leaving each coefficient multiplied by 2^32 so that a
// preceding Montgomery product comes out plain. Input coefficients must be
// below q in magnitude (each layer at most doubles them, and 2^8 q < 2^31);
// output is in (-q, q).
void InvNTTToMont(Poly& a);
// out = a * b * 2^-32 coefficient-wise (both in the transformed domain).
void PointwiseMontgomery(Poly& out, const Poly& a, const Poly& b);
// out += a * b * 2^-32.
void PointwiseAccumulate(Poly& out, const Poly& a, const Poly& b);

void ReducePoly(Poly& a);
void FreezePoly(Poly& a);

// Nonzero when any coefficient (an exact centred integer) has magnitude at
// least bound. Reads every coefficient regardless of the answer.
uint32_t ExceedsNorm(const Poly& a, int32_t bound);

}  // namespace sealwick::mldsa
