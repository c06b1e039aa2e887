// SPDX-License-Identifier: Apache-2.0
// The AVX2 kernels, on eight 32-bit coefficients a register.
//
// - Transforms: the same butterflies, twiddles and bounds as the portable
//   code, so the results are identical to the bit. The first three forward
//   layers run on eight registers 32 coefficients apart; the last five on one
//   block of 64 coefficients, transposed 8x8 so that the three layers inside
//   a register become lane-wise butterflies with a vector of twiddles, then
//   transposed back (the inverse runs the same steps backwards). No
//   reductions between layers: Montgomery products stay in (-q, q) and the
//   sums stay far below 2^31.
// - Montgomery products: 32x32->64-bit multiplies on the even and the odd
//   lanes, the low halves turned into the multiple of q to subtract.
// - Sampling: four SHAKE streams at once (keccak4.h). The matrix sampler
//   reads 24 bytes into eight 23-bit candidates, compares them with q and
//   compacts the accepted ones with a permutation chosen by the comparison
//   mask; the matrix is public, so that table lookup reveals nothing. The
//   mask sampler unpacks 18-bit fields with byte shuffles and variable shifts.
//   The secret-vector sampler uses the portable nibble loop over four-way
//   output.
// - Rounding, hints and norms: branch-free lane-wise versions of field.h,
//   with six-bit packing by multiply-add and byte shuffles.
//
// Only this file's own functions are compiled for AVX2 (a target pragma
// after the includes), so no shared inline function ever gets AVX2 code.
#include "mldsa/kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>
#include <openssl/crypto.h>

#include <cstring>

#include "mldsa/encoding.h"
#include "mldsa/keccak4.h"
#include "mldsa/shake.h"

#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")

namespace sealwick::mldsa {

#define ROL(x, n) _mm256_or_si256(_mm256_slli_epi64((x), (n)), _mm256_srli_epi64((x), 64 - (n)))
#define XOR5(a, b, c, d, e) \
  _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)), e)
#define CHI(a, b, c) _mm256_xor_si256((a), _mm256_andnot_si256((b), (c)))
#define KECCAK_X4_NAME KeccakX4Avx2
#include "mldsa/keccak4_rounds.inc"
#undef KECCAK_X4_NAME
#undef CHI
#undef XOR5
#undef ROL

namespace avx2 {
namespace {

// ---- twiddle tables -------------------------------------------------------

constexpr int32_t timesQInv(int32_t z) {
  return int32_t(uint32_t(z) * kQInv);
}

// Per-lane twiddles of the three layers inside a register, for block b of
// 64 coefficients: lane i is the eight-coefficient group 8b + i.
struct LaneTwiddles {
  int32_t z4[4][8], z2[4][2][8], z1[4][4][8];
};

constexpr LaneTwiddles makeLaneTwiddles(bool inverse) {
  LaneTwiddles t{};
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 8; ++i) {
      const int g = 8 * b + i;  // group of eight
      if (!inverse) {
        t.z4[b][i] = kZetas[32 + g];
        for (int s = 0; s < 2; ++s) t.z2[b][s][i] = kZetas[64 + 2 * g + s];
        for (int s = 0; s < 4; ++s) t.z1[b][s][i] = kZetas[128 + 4 * g + s];
      } else {
        t.z4[b][i] = -kZetas[63 - g];
        for (int s = 0; s < 2; ++s) t.z2[b][s][i] = -kZetas[127 - (2 * g + s)];
        for (int s = 0; s < 4; ++s) t.z1[b][s][i] = -kZetas[255 - (4 * g + s)];
      }
    }
  }
  return t;
}

constexpr LaneTwiddles timesQInv(const LaneTwiddles& in) {
  LaneTwiddles t{};
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 8; ++i) {
      t.z4[b][i] = timesQInv(in.z4[b][i]);
      for (int s = 0; s < 2; ++s) t.z2[b][s][i] = timesQInv(in.z2[b][s][i]);
      for (int s = 0; s < 4; ++s) t.z1[b][s][i] = timesQInv(in.z1[b][s][i]);
    }
  }
  return t;
}

alignas(32) constexpr LaneTwiddles kFwdLane = makeLaneTwiddles(false);
alignas(32) constexpr LaneTwiddles kFwdLaneQ = timesQInv(kFwdLane);
alignas(32) constexpr LaneTwiddles kInvLane = makeLaneTwiddles(true);
alignas(32) constexpr LaneTwiddles kInvLaneQ = timesQInv(kInvLane);

// ---- lane arithmetic ------------------------------------------------------

inline __m256i load(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store(int32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// a * z * 2^-32 with zq = z * q^-1 mod 2^32, as MontgomeryReduce(a * z).
inline __m256i montMul(__m256i a, __m256i z, __m256i zq) {
  const __m256i q = _mm256_set1_epi32(kQ);
  const __m256i aOdd = _mm256_srli_epi64(a, 32);
  const __m256i zOdd = _mm256_srli_epi64(z, 32);
  const __m256i zqOdd = _mm256_srli_epi64(zq, 32);
  __m256i m0 = _mm256_mul_epi32(a, zq);
  __m256i m1 = _mm256_mul_epi32(aOdd, zqOdd);
  __m256i p0 = _mm256_mul_epi32(a, z);
  __m256i p1 = _mm256_mul_epi32(aOdd, zOdd);
  m0 = _mm256_mul_epi32(m0, q);
  m1 = _mm256_mul_epi32(m1, q);
  p0 = _mm256_srli_epi64(_mm256_sub_epi64(p0, m0), 32);
  p1 = _mm256_sub_epi64(p1, m1);
  return _mm256_blend_epi32(p0, p1, 0xAA);
}

// a * b * 2^-32 for two varying operands.
inline __m256i montMulVar(__m256i a, __m256i b) {
  const __m256i q = _mm256_set1_epi32(kQ);
  const __m256i qinv = _mm256_set1_epi32(int32_t(kQInv));
  __m256i p0 = _mm256_mul_epi32(a, b);
  __m256i p1 = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
  __m256i m0 = _mm256_mul_epi32(_mm256_mul_epi32(p0, qinv), q);
  __m256i m1 = _mm256_mul_epi32(_mm256_mul_epi32(p1, qinv), q);
  p0 = _mm256_srli_epi64(_mm256_sub_epi64(p0, m0), 32);
  p1 = _mm256_sub_epi64(p1, m1);
  return _mm256_blend_epi32(p0, p1, 0xAA);
}

inline __m256i reduce32(__m256i a) {
  const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(1 << 22)), 23);
  // t * q with q = 2^23 - 2^13 + 1
  const __m256i tq =
      _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(t, 23), _mm256_slli_epi32(t, 13)), t);
  return _mm256_sub_epi32(a, tq);
}

inline __m256i addQIfNegative(__m256i a) {
  return _mm256_add_epi32(a, _mm256_and_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(kQ)));
}

inline __m256i freeze(__m256i a) {
  return addQIfNegative(reduce32(a));
}

// Decompose of field.h: returns a1, sets a0.
inline __m256i decompose(__m256i a, __m256i* a0) {
  __m256i a1 = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(127)), 7);
  a1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a1, _mm256_set1_epi32(11275)),
                                          _mm256_set1_epi32(1 << 23)),
                         24);
  a1 = _mm256_andnot_si256(_mm256_cmpgt_epi32(a1, _mm256_set1_epi32(43)), a1);
  __m256i r0 = _mm256_sub_epi32(a, _mm256_mullo_epi32(a1, _mm256_set1_epi32(2 * kGamma2)));
  const __m256i wrap = _mm256_cmpgt_epi32(r0, _mm256_set1_epi32((kQ - 1) / 2));
  r0 = _mm256_sub_epi32(r0, _mm256_and_si256(wrap, _mm256_set1_epi32(kQ)));
  *a0 = r0;
  return a1;
}

// All ones in lanes whose magnitude is at least bound.
inline __m256i overBound(__m256i v, __m256i boundMinusOne) {
  return _mm256_cmpgt_epi32(_mm256_abs_epi32(v), boundMinusOne);
}

// ---- transforms -----------------------------------------------------------

inline void transpose8(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Cooley-Tukey: (a, b) -> (a + zb, a - zb).
inline void ct(__m256i& a, __m256i& b, __m256i z, __m256i zq) {
  const __m256i t = montMul(b, z, zq);
  b = _mm256_sub_epi32(a, t);
  a = _mm256_add_epi32(a, t);
}

// Gentleman-Sande: (a, b) -> (a + b, z(a - b)).
inline void gs(__m256i& a, __m256i& b, __m256i z, __m256i zq) {
  const __m256i t = a;
  a = _mm256_add_epi32(t, b);
  b = montMul(_mm256_sub_epi32(t, b), z, zq);
}

// Small loops over the registers of a block must be unrolled for the block
// to stay in registers.
#define UNROLL _Pragma("GCC unroll 8")

inline __m256i bcast(int32_t z) {
  return _mm256_set1_epi32(z);
}

void ntt(Poly& p) {
  int32_t* a = p.c.data();
  // Layers of length 128, 64 and 32.
  for (int j = 0; j < 32; j += 8) {
    __m256i r[8];
    UNROLL
    for (int i = 0; i < 8; ++i) r[i] = load(a + j + 32 * i);
    {
      const int32_t z = kZetas[1];
      UNROLL
      for (int i = 0; i < 4; ++i) ct(r[i], r[i + 4], bcast(z), bcast(timesQInv(z)));
    }
    UNROLL
    for (int h = 0; h < 2; ++h) {
      const int32_t z = kZetas[2 + h];
      ct(r[4 * h], r[4 * h + 2], bcast(z), bcast(timesQInv(z)));
      ct(r[4 * h + 1], r[4 * h + 3], bcast(z), bcast(timesQInv(z)));
    }
    UNROLL
    for (int h = 0; h < 4; ++h) {
      const int32_t z = kZetas[4 + h];
      ct(r[2 * h], r[2 * h + 1], bcast(z), bcast(timesQInv(z)));
    }
    UNROLL
    for (int i = 0; i < 8; ++i) store(a + j + 32 * i, r[i]);
  }
  // Layers of length 16 down to 1, a block of 64 at a time.
  for (int b = 0; b < 4; ++b) {
    __m256i r[8];
    int32_t* blk = a + 64 * b;
    UNROLL
    for (int i = 0; i < 8; ++i) r[i] = load(blk + 8 * i);
    UNROLL
    for (int h = 0; h < 2; ++h) {
      const int32_t z = kZetas[8 + 2 * b + h];
      ct(r[4 * h], r[4 * h + 2], bcast(z), bcast(timesQInv(z)));
      ct(r[4 * h + 1], r[4 * h + 3], bcast(z), bcast(timesQInv(z)));
    }
    UNROLL
    for (int h = 0; h < 4; ++h) {
      const int32_t z = kZetas[16 + 4 * b + h];
      ct(r[2 * h], r[2 * h + 1], bcast(z), bcast(timesQInv(z)));
    }
    transpose8(r);
    {
      const __m256i z = load(kFwdLane.z4[b]), zq = load(kFwdLaneQ.z4[b]);
      UNROLL
      for (int i = 0; i < 4; ++i) ct(r[i], r[i + 4], z, zq);
    }
    UNROLL
    for (int s = 0; s < 2; ++s) {
      const __m256i z = load(kFwdLane.z2[b][s]), zq = load(kFwdLaneQ.z2[b][s]);
      ct(r[4 * s], r[4 * s + 2], z, zq);
      ct(r[4 * s + 1], r[4 * s + 3], z, zq);
    }
    UNROLL
    for (int s = 0; s < 4; ++s) {
      const __m256i z = load(kFwdLane.z1[b][s]), zq = load(kFwdLaneQ.z1[b][s]);
      ct(r[2 * s], r[2 * s + 1], z, zq);
    }
    transpose8(r);
    UNROLL
    for (int i = 0; i < 8; ++i) store(blk + 8 * i, r[i]);
  }
}

void invNtt(Poly& p) {
  int32_t* a = p.c.data();
  for (int b = 0; b < 4; ++b) {
    __m256i r[8];
    int32_t* blk = a + 64 * b;
    UNROLL
    for (int i = 0; i < 8; ++i) r[i] = load(blk + 8 * i);
    transpose8(r);
    UNROLL
    for (int s = 0; s < 4; ++s) {
      const __m256i z = load(kInvLane.z1[b][s]), zq = load(kInvLaneQ.z1[b][s]);
      gs(r[2 * s], r[2 * s + 1], z, zq);
    }
    UNROLL
    for (int s = 0; s < 2; ++s) {
      const __m256i z = load(kInvLane.z2[b][s]), zq = load(kInvLaneQ.z2[b][s]);
      gs(r[4 * s], r[4 * s + 2], z, zq);
      gs(r[4 * s + 1], r[4 * s + 3], z, zq);
    }
    {
      const __m256i z = load(kInvLane.z4[b]), zq = load(kInvLaneQ.z4[b]);
      UNROLL
      for (int i = 0; i < 4; ++i) gs(r[i], r[i + 4], z, zq);
    }
    transpose8(r);
    UNROLL
    for (int h = 0; h < 4; ++h) {
      const int32_t z = -kZetas[31 - (4 * b + h)];
      gs(r[2 * h], r[2 * h + 1], bcast(z), bcast(timesQInv(z)));
    }
    UNROLL
    for (int h = 0; h < 2; ++h) {
      const int32_t z = -kZetas[15 - (2 * b + h)];
      gs(r[4 * h], r[4 * h + 2], bcast(z), bcast(timesQInv(z)));
      gs(r[4 * h + 1], r[4 * h + 3], bcast(z), bcast(timesQInv(z)));
    }
    UNROLL
    for (int i = 0; i < 8; ++i) store(blk + 8 * i, r[i]);
  }
  const __m256i scale = bcast(kInvScale), scaleQ = bcast(timesQInv(kInvScale));
  for (int j = 0; j < 32; j += 8) {
    __m256i r[8];
    UNROLL
    for (int i = 0; i < 8; ++i) r[i] = load(a + j + 32 * i);
    UNROLL
    for (int h = 0; h < 4; ++h) {
      const int32_t z = -kZetas[7 - h];
      gs(r[2 * h], r[2 * h + 1], bcast(z), bcast(timesQInv(z)));
    }
    UNROLL
    for (int h = 0; h < 2; ++h) {
      const int32_t z = -kZetas[3 - h];
      gs(r[4 * h], r[4 * h + 2], bcast(z), bcast(timesQInv(z)));
      gs(r[4 * h + 1], r[4 * h + 3], bcast(z), bcast(timesQInv(z)));
    }
    {
      const int32_t z = -kZetas[1];
      UNROLL
      for (int i = 0; i < 4; ++i) gs(r[i], r[i + 4], bcast(z), bcast(timesQInv(z)));
    }
    UNROLL
    for (int i = 0; i < 8; ++i) store(a + j + 32 * i, montMul(r[i], scale, scaleQ));
  }
}

void dot(Poly& out, const Poly* const* a, const Poly* const* b, int n) {
  for (int k = 0; k < kN; k += 8) {
    __m256i acc = montMulVar(load(a[0]->c.data() + k), load(b[0]->c.data() + k));
    for (int i = 1; i < n; ++i) {
      acc = _mm256_add_epi32(acc, montMulVar(load(a[i]->c.data() + k), load(b[i]->c.data() + k)));
    }
    store(out.c.data() + k, reduce32(acc));
  }
}

void pointwise(Poly& out, const Poly& a, const Poly& b) {
  for (int k = 0; k < kN; k += 8) {
    store(out.c.data() + k, montMulVar(load(a.c.data() + k), load(b.c.data() + k)));
  }
}

void reduce(Poly& a) {
  for (int k = 0; k < kN; k += 8) store(a.c.data() + k, reduce32(load(a.c.data() + k)));
}

// ---- six-bit packing ------------------------------------------------------

// Packs 32 values below 64 (four registers) into 24 bytes, least
// significant bits first.
inline void pack6x32(uint8_t* out, __m256i v0, __m256i v1, __m256i v2, __m256i v3) {
  __m256i b = _mm256_packus_epi16(_mm256_packus_epi32(v0, v1), _mm256_packus_epi32(v2, v3));
  b = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  b = _mm256_maddubs_epi16(b, _mm256_set1_epi16(int16_t(1 | (64 << 8))));
  b = _mm256_madd_epi16(b, _mm256_set1_epi32(1 | (4096 << 16)));
  const __m256i gather = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  b = _mm256_shuffle_epi8(b, gather);
  b = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(b));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(b, 1));
}

void packHighBits(uint8_t* out, const Poly& w) {
  for (int k = 0; k < kN; k += 32) {
    __m256i h[4];
    for (int i = 0; i < 4; ++i) {
      __m256i low;
      h[i] = decompose(freeze(load(w.c.data() + k + 8 * i)), &low);
    }
    pack6x32(out + k / 32 * 24, h[0], h[1], h[2], h[3]);
  }
}

void useHintPack(uint8_t* out, const Poly& w, const Poly& hint) {
  const __m256i zero = _mm256_setzero_si256();
  for (int k = 0; k < kN; k += 32) {
    __m256i h[4];
    for (int i = 0; i < 4; ++i) {
      __m256i low;
      const __m256i a1 = decompose(freeze(load(w.c.data() + k + 8 * i)), &low);
      const __m256i set = _mm256_cmpgt_epi32(load(hint.c.data() + k + 8 * i), zero);
      // down is -1 (all ones) to step up, +1 to step down, 0 without a hint.
      const __m256i up = _mm256_cmpgt_epi32(low, zero);
      const __m256i down = _mm256_and_si256(set, _mm256_or_si256(up, _mm256_set1_epi32(1)));
      // a1 - down, wrapped into [0, 43].
      __m256i v = _mm256_sub_epi32(a1, down);
      v = _mm256_add_epi32(v, _mm256_and_si256(_mm256_srai_epi32(v, 31), _mm256_set1_epi32(44)));
      v = _mm256_andnot_si256(_mm256_cmpeq_epi32(v, _mm256_set1_epi32(44)), v);
      h[i] = v;
    }
    pack6x32(out + k / 32 * 24, h[0], h[1], h[2], h[3]);
  }
}

// ---- signing passes -------------------------------------------------------

uint32_t addCheckNorm(Poly& z, const Poly& y, int32_t bound) {
  const __m256i limit = bcast(bound - 1);
  __m256i over = _mm256_setzero_si256();
  for (int k = 0; k < kN; k += 8) {
    const __m256i v = _mm256_add_epi32(load(z.c.data() + k), load(y.c.data() + k));
    store(z.c.data() + k, v);
    over = _mm256_or_si256(over, overBound(v, limit));
  }
  return uint32_t(_mm256_testz_si256(over, over) == 0);
}

uint32_t checkNorm(const Poly& a, int32_t bound) {
  const __m256i limit = bcast(bound - 1);
  __m256i over = _mm256_setzero_si256();
  for (int k = 0; k < kN; k += 8)
    over = _mm256_or_si256(over, overBound(load(a.c.data() + k), limit));
  return uint32_t(_mm256_testz_si256(over, over) == 0);
}

uint32_t subLowBitsCheck(Poly& r, const Poly& w, const Poly& cs2, int32_t bound) {
  const __m256i limit = bcast(bound - 1);
  __m256i over = _mm256_setzero_si256();
  for (int k = 0; k < kN; k += 8) {
    const __m256i v = freeze(_mm256_sub_epi32(load(w.c.data() + k), load(cs2.c.data() + k)));
    store(r.c.data() + k, v);
    __m256i low;
    decompose(v, &low);
    over = _mm256_or_si256(over, overBound(low, limit));
  }
  return uint32_t(_mm256_testz_si256(over, over) == 0);
}

int32_t makeHint(Poly& h, const Poly& r, const Poly& ct0) {
  int32_t count = 0;
  for (int k = 0; k < kN; k += 8) {
    const __m256i rv = load(r.c.data() + k);
    __m256i low;
    const __m256i before = decompose(rv, &low);
    const __m256i after = decompose(freeze(_mm256_add_epi32(rv, load(ct0.c.data() + k))), &low);
    const __m256i same = _mm256_cmpeq_epi32(before, after);
    store(h.c.data() + k, _mm256_andnot_si256(same, bcast(1)));
    count += _mm_popcnt_u32(uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(same))) ^ 0xffu);
  }
  return count;
}

// ---- four-way SHAKE ---------------------------------------------------------

struct WipedX4 : KeccakX4State {
  WipedX4() : KeccakX4State{} {}
  ~WipedX4() { OPENSSL_cleanse(lanes, sizeof(lanes)); }
};

// Absorbs four inputs of one length below the rate, with SHAKE padding.
void absorbX4(KeccakX4State& st, const uint8_t* const in[4], size_t len, size_t rate) {
  for (int k = 0; k < 4; ++k) {
    alignas(8) uint8_t block[200] = {};
    std::memcpy(block, in[k], len);
    block[len] ^= 0x1f;
    block[rate - 1] ^= 0x80;
    for (size_t i = 0; i < rate / 8; ++i) std::memcpy(&st.lanes[i][k], block + 8 * i, 8);
    OPENSSL_cleanse(block, sizeof(block));
  }
}

// Permutes and copies out one block of each stream per iteration.
void squeezeX4(KeccakX4State& st, uint8_t* const out[4], size_t blocks, size_t rate,
               KeccakX4Permute permute) {
  for (size_t b = 0; b < blocks; ++b) {
    permute(st);
    for (size_t i = 0; i < rate / 8; ++i) {
      for (int k = 0; k < 4; ++k) std::memcpy(out[k] + b * rate + 8 * i, &st.lanes[i][k], 8);
    }
  }
}

// ---- matrix sampling ----------------------------------------------------------

// Shuffle indices that move the accepted lanes of a comparison mask to the
// front, one entry per mask.
struct CompactTable {
  uint8_t idx[256][8];
};

constexpr CompactTable makeCompactTable() {
  CompactTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int i = 0; i < 8; ++i) {
      if (m & (1 << i)) t.idx[m][n++] = uint8_t(i);
    }
  }
  return t;
}

alignas(8) constexpr CompactTable kCompact = makeCompactTable();

// Appends coefficients below q from 3-byte candidates in buf until the
// polynomial is full; buf must have 8 readable bytes past len.
int rejectUniform(int32_t* out, int count, const uint8_t* buf, size_t len) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4,
                                          5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m256i mask = bcast(0x7fffff);
  const __m256i q = bcast(kQ);
  size_t pos = 0;
  while (count <= kN - 8 && pos + 24 <= len) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + pos));
    v = _mm256_permute4x64_epi64(v, 0x94);
    v = _mm256_and_si256(_mm256_shuffle_epi8(v, spread), mask);
    const __m256i good = _mm256_cmpgt_epi32(q, v);
    const uint32_t bits = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(good)));
    const __m256i idx =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.idx[bits])));
    // Writes eight lanes; only the accepted ones count.
    store(out + count, _mm256_permutevar8x32_epi32(v, idx));
    count += _mm_popcnt_u32(bits);
    pos += 24;
  }
  for (; count < kN && pos + 3 <= len; pos += 3) {
    const uint32_t v =
        uint32_t(buf[pos]) | uint32_t(buf[pos + 1]) << 8 | uint32_t(buf[pos + 2] & 0x7f) << 16;
    if (v < uint32_t(kQ)) out[count++] = int32_t(v);
  }
  return count;
}

// Four entries of A from one four-way SHAKE128 run.
void sampleFour(Poly* const out[4], const uint8_t rho[32], const uint8_t nonce[4][2],
                KeccakX4Permute permute) {
  constexpr size_t kRate = Shake128::kRate;
  constexpr size_t kFirst = 5;  // 280 candidates: enough for 256 almost always
  uint8_t seeds[4][34];
  const uint8_t* in[4];
  alignas(32) uint8_t buf[4][kFirst * kRate + 8];
  uint8_t* bufs[4];
  for (int k = 0; k < 4; ++k) {
    std::memcpy(seeds[k], rho, 32);
    seeds[k][32] = nonce[k][0];
    seeds[k][33] = nonce[k][1];
    in[k] = seeds[k];
    bufs[k] = buf[k];
  }
  KeccakX4State st{};
  absorbX4(st, in, 34, kRate);
  squeezeX4(st, bufs, kFirst, kRate, permute);
  // The output is filled a few lanes past a full polynomial at most.
  alignas(32) int32_t coeffs[4][kN + 8];
  int count[4];
  for (int k = 0; k < 4; ++k) count[k] = rejectUniform(coeffs[k], 0, buf[k], kFirst * kRate);
  while (count[0] < kN || count[1] < kN || count[2] < kN || count[3] < kN) {
    squeezeX4(st, bufs, 1, kRate, permute);
    for (int k = 0; k < 4; ++k) {
      if (count[k] < kN) count[k] = rejectUniform(coeffs[k], count[k], buf[k], kRate);
    }
  }
  for (int k = 0; k < 4; ++k) std::memcpy(out[k]->c.data(), coeffs[k], sizeof(int32_t) * kN);
}

template <KeccakX4Permute P>
void sampleRow(PolyVecL& row, const uint8_t rho[32], int r) {
  Poly* const out[4] = {&row[0], &row[1], &row[2], &row[3]};
  const uint8_t nonce[4][2] = {{0, uint8_t(r)}, {1, uint8_t(r)}, {2, uint8_t(r)}, {3, uint8_t(r)}};
  sampleFour(out, rho, nonce, P);
}

template <KeccakX4Permute P>
void expandA(Matrix& a, const uint8_t rho[32]) {
  for (int r = 0; r < kK; ++r) sampleRow<P>(a[r], rho, r);
}

// ---- secret sampling ----------------------------------------------------------

// Four polynomials with coefficients in [-eta, eta] from rho' and the given
// indices: four-way SHAKE256, then the portable nibble loop on each stream.
void boundedFour(Poly* const out[4], const uint8_t rhoPrime[64], uint16_t first,
                 KeccakX4Permute permute) {
  constexpr size_t kRate = Shake256::kRate;
  struct Work {
    ~Work() { OPENSSL_cleanse(this, sizeof(*this)); }
    uint8_t seeds[4][66];
    uint8_t buf[4][2 * kRate];
    WipedX4 st;
  } w;
  const uint8_t* in[4];
  uint8_t* bufs[4];
  for (int k = 0; k < 4; ++k) {
    std::memcpy(w.seeds[k], rhoPrime, 64);
    w.seeds[k][64] = uint8_t(first + k);
    w.seeds[k][65] = uint8_t((first + k) >> 8);
    in[k] = w.seeds[k];
    bufs[k] = w.buf[k];
  }
  absorbX4(w.st, in, 66, kRate);
  // Two blocks give 544 nibbles for 256 coefficients; more is drawn only
  // when a stream runs short.
  squeezeX4(w.st, bufs, 2, kRate, permute);
  size_t len = 2 * kRate;
  int count[4] = {0, 0, 0, 0};
  for (;;) {
    bool full = true;
    for (int k = 0; k < 4; ++k) {
      int32_t* c = out[k]->c.data();
      for (size_t pos = 0; pos < len && count[k] < kN; ++pos) {
        const uint32_t b = w.buf[k][pos];
        const uint32_t lo = b & 15, hi = b >> 4;
        if (lo < 15) c[count[k]++] = 2 - int32_t(lo - 5 * ((lo * 205) >> 10));
        if (hi < 15 && count[k] < kN) c[count[k]++] = 2 - int32_t(hi - 5 * ((hi * 205) >> 10));
      }
      full = full && count[k] == kN;
    }
    if (full) return;
    squeezeX4(w.st, bufs, 1, kRate, permute);
    len = kRate;
  }
}

template <KeccakX4Permute P>
void expandS(PolyVecL& s1, PolyVecK& s2, const uint8_t rhoPrime[64]) {
  Poly* const first[4] = {&s1[0], &s1[1], &s1[2], &s1[3]};
  Poly* const second[4] = {&s2[0], &s2[1], &s2[2], &s2[3]};
  boundedFour(first, rhoPrime, 0, P);
  boundedFour(second, rhoPrime, kL, P);
}

// ---- mask sampling ---------------------------------------------------------

template <KeccakX4Permute P>
void expandMask(PolyVecL& y, const uint8_t rhoPrimePrime[64], uint16_t kappa) {
  constexpr size_t kRate = Shake256::kRate;
  constexpr size_t kBlocks = 5;  // 680 bytes for the 576 of a polynomial
  struct Work {
    ~Work() { OPENSSL_cleanse(this, sizeof(*this)); }
    uint8_t seeds[4][66];
    alignas(32) uint8_t buf[4][kBlocks * kRate];
    WipedX4 st;
  } w;
  const uint8_t* in[4];
  uint8_t* bufs[4];
  for (int k = 0; k < 4; ++k) {
    const uint16_t index = uint16_t(kappa + k);
    std::memcpy(w.seeds[k], rhoPrimePrime, 64);
    w.seeds[k][64] = uint8_t(index);
    w.seeds[k][65] = uint8_t(index >> 8);
    in[k] = w.seeds[k];
    bufs[k] = w.buf[k];
  }
  absorbX4(w.st, in, 66, kRate);
  squeezeX4(w.st, bufs, kBlocks, kRate, P);
  // Eight 18-bit fields from 18 bytes: bytes 0-15 in the low half, 8-23 in
  // the high half, three bytes of each field into its lane, then shifted.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 4, 5, 6, -1, 6, 7, 8, -1, 1, 2,
                                          3, -1, 3, 4, 5, -1, 5, 6, 7, -1, 7, 8, 9, -1);
  const __m256i shifts = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i mask = bcast(0x3ffff);
  const __m256i gamma1 = bcast(kGamma1);
  for (int k = 0; k < 4; ++k) {
    int32_t* c = y[k].c.data();
    for (int i = 0; i < kN; i += 8) {
      // Reads 32 bytes at 18-byte steps: the last read ends inside buf.
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.buf[k] + i / 8 * 18));
      v = _mm256_permute4x64_epi64(v, 0x94);
      v = _mm256_shuffle_epi8(v, spread);
      v = _mm256_and_si256(_mm256_srlv_epi32(v, shifts), mask);
      store(c + i, _mm256_sub_epi32(gamma1, v));
    }
  }
}

}  // namespace
}  // namespace avx2

namespace {

template <KeccakX4Permute P>
constexpr Kernels makeKernels(Path path) {
  return Kernels{
      .path = path,
      .keccak = KeccakF1600Bmi,
      .ntt = avx2::ntt,
      .invNtt = avx2::invNtt,
      .dot = avx2::dot,
      .pointwise = avx2::pointwise,
      .reduce = avx2::reduce,
      .expandA = avx2::expandA<P>,
      .sampleRow = avx2::sampleRow<P>,
      .expandS = avx2::expandS<P>,
      .expandMask = avx2::expandMask<P>,
      .packHighBits = avx2::packHighBits,
      .addCheckNorm = avx2::addCheckNorm,
      .subLowBitsCheck = avx2::subLowBitsCheck,
      .makeHint = avx2::makeHint,
      .checkNorm = avx2::checkNorm,
      .useHintPack = avx2::useHintPack,
  };
}

constexpr Kernels kAvx2 = makeKernels<KeccakX4Avx2>(Path::kAvx2);
// The AVX-512 path: the same kernels around the AVX-512 permutation, which
// is where the wider instruction set pays on this work.
constexpr Kernels kAvx512 = makeKernels<KeccakX4Avx512>(Path::kAvx512);

}  // namespace

#pragma GCC pop_options

const Kernels* Avx2Kernels() {
  return &kAvx2;
}

const Kernels* Avx512Kernels() {
  return &kAvx512;
}

}  // namespace sealwick::mldsa

#else

namespace sealwick::mldsa {

const Kernels* Avx2Kernels() {
  return nullptr;
}

const Kernels* Avx512Kernels() {
  return nullptr;
}

}  // namespace sealwick::mldsa

#endif
