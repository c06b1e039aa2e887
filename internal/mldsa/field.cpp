// The number-theoretic transform over Z_q with q = 8380417 and the 512th root
// of unity 1753. The twiddle factors are computed at compile time, already
// scaled by the Montgomery factor 2^32 so that each butterfly needs a single
// Montgomery reduction; the loops follow the in-place Cooley-Tukey (forward)
// and Gentleman-Sande (inverse) orders with bit-reversed twiddles.
#include "mldsa/field.h"

namespace sealwick::mldsa {
namespace {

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

constexpr uint64_t kMont = (uint64_t(1) << 32) % kQ;
constexpr uint64_t kRoot = 1753;
static_assert(powMod(kRoot, 256) == uint64_t(kQ) - 1, "1753 must be a primitive 512th root");

// zetas[i] = 1753^bitrev8(i) * 2^32 mod q, centred.
constexpr std::array<int32_t, kN> kZetas = [] {
  std::array<int32_t, kN> z{};
  for (uint32_t i = 0; i < kN; ++i) z[i] = centred(powMod(kRoot, bitReverse8(i)) * kMont % kQ);
  return z;
}();

// 2^64 / 256 mod q: the inverse transform's scaling, with one extra factor
// 2^32 left in so that the Montgomery product before it is undone.
constexpr int32_t kInvScale = centred(kMont * kMont % kQ * powMod(256, kQ - 2) % kQ);

}  // namespace

void NTT(Poly& p) {
  int32_t* a = p.c.data();
  int k = 0;
  for (int len = 128; len > 0; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int64_t zeta = kZetas[++k];
      for (int j = start; j < start + len; ++j) {
        const int32_t t = MontgomeryReduce(zeta * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

void InvNTTToMont(Poly& p) {
  int32_t* a = p.c.data();
  int k = kN;
  for (int len = 1; len < kN; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int64_t zeta = -kZetas[--k];
      for (int j = start; j < start + len; ++j) {
        const int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = MontgomeryReduce(zeta * (t - a[j + len]));
      }
    }
  }
  for (int j = 0; j < kN; ++j) a[j] = MontgomeryReduce(int64_t(kInvScale) * a[j]);
}

void PointwiseMontgomery(Poly& out, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) out.c[i] = MontgomeryReduce(int64_t(a.c[i]) * b.c[i]);
}

void PointwiseAccumulate(Poly& out, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) out.c[i] += MontgomeryReduce(int64_t(a.c[i]) * b.c[i]);
}

void ReducePoly(Poly& a) {
  for (auto& v : a.c) v = Reduce32(v);
}

void FreezePoly(Poly& a) {
  for (auto& v : a.c) v = Freeze(v);
}

uint32_t ExceedsNorm(const Poly& a, int32_t bound) {
  uint32_t over = 0;
  for (const int32_t v : a.c) {
    const int32_t sign = v >> 31;
    const int32_t magnitude = (v ^ sign) - sign;
    over |= uint32_t(bound - 1 - magnitude) >> 31;
  }
  return over;
}

}  // namespace sealwick::mldsa
