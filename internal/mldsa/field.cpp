// SPDX-License-Identifier: Apache-2.0
// The number-theoretic transform over Z_q: the loops follow the in-place
// Cooley-Tukey (forward) and Gentleman-Sande (inverse) orders with the
// bit-reversed twiddles of field.h.
#include "mldsa/field.h"

namespace sealwick::mldsa {

// The index is incremented before use, so kZetas[0] is skipped. Each of the eight layers adds less
// than q in magnitude, so inputs below q end below 9q, well within int32.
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
      // Since 1753^256 = -1, the negated twiddles read backwards are the inverses of the forward
      // ones.
      const int64_t zeta = -kZetas[--k];
      for (int j = start; j < start + len; ++j) {
        const int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = MontgomeryReduce(zeta * (t - a[j + len]));
      }
    }
  }
  // Scaling by 2^64 / 256 cancels the eight doublings, and the reduction removes one of the two
  // 2^32 factors.
  for (int j = 0; j < kN; ++j) a[j] = MontgomeryReduce(int64_t(kInvScale) * a[j]);
}

void PointwiseMontgomery(Poly& out, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) out.c[i] = MontgomeryReduce(int64_t(a.c[i]) * b.c[i]);
}

// The sum is not reduced, so out must be initialised and the number of calls kept small.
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
    // With bound 78, magnitude 78 gives -1 and sets the bit, while 77 gives 0.
    over |= uint32_t(bound - 1 - magnitude) >> 31;
  }
  return over;
}

}  // namespace sealwick::mldsa
