// SPDX-License-Identifier: Apache-2.0
// The rounding functions checked over every element of Z_q against their
// plain definitions, and NTT-based multiplication against schoolbook
// multiplication in Z_q[X]/(X^256 + 1).
#include "mldsa/field.h"

#include <gtest/gtest.h>

#include <random>

namespace sealwick::mldsa {
namespace {

// r mod+- m: the representative in (-m/2, m/2].
int32_t centredMod(int32_t r, int32_t m) {
  int32_t v = r % m;
  if (v > m / 2) v -= m;
  return v;
}

TEST(FieldTest, RoundingMatchesDefinitionsForAllOfZq) {
  int64_t mismatches = 0;
  for (int32_t r = 0; r < kQ; ++r) {
    // Power2Round: r = r1 * 2^d + r0 with r0 = r mod+- 2^d.
    const int32_t want0 = centredMod(r, 1 << kD);
    int32_t got0 = 0;
    const int32_t got1 = Power2Round(r, &got0);
    mismatches += (got0 != want0) || (got1 != (r - want0) >> kD);

    // Decompose: r0 = r mod+- 2*gamma2, with the wrap at q - 1.
    int32_t d0 = centredMod(r, 2 * kGamma2);
    int32_t d1 = (r - d0) / (2 * kGamma2);
    if (r - d0 == kQ - 1) {
      d1 = 0;
      d0 -= 1;
    }
    int32_t low = 0;
    mismatches += (Decompose(r, &low) != d1) || (low != d0);

    // UseHint with a set hint moves the high bits one step towards r0's side.
    const int32_t m = (kQ - 1) / (2 * kGamma2);
    const int32_t wantHint = d0 > 0 ? (d1 + 1) % m : (d1 - 1 + m) % m;
    mismatches += UseHint(r, 1) != wantHint;
    mismatches += UseHint(r, 0) != d1;
    if (mismatches > 0) {
      ADD_FAILURE() << "first mismatch at r = " << r;
      break;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FieldTest, FreezeGivesTheCanonicalRepresentative) {
  for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{kQ}, int64_t{-kQ}, int64_t{kQ - 1},
                    int64_t{2} * kQ + 5, int64_t{-3} * kQ - 7, int64_t{2147483647 - (1 << 22)},
                    int64_t{-2147483647}}) {
    EXPECT_EQ(Freeze(int32_t(v)), ((v % kQ) + kQ) % kQ) << v;
  }
}

TEST(FieldTest, NTTMultiplicationMatchesSchoolbook) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> coef(-(kQ - 1) / 2, (kQ - 1) / 2);
  for (int round = 0; round < 5; ++round) {
    Poly a, b;
    for (int i = 0; i < kN; ++i) {
      a.c[i] = coef(rng);
      b.c[i] = round == 0 ? (i == 1 ? 1 : 0) : coef(rng);  // first: times X
    }
    int64_t want[kN] = {};
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j < kN; ++j) {
        const int64_t p = int64_t(a.c[i]) * b.c[j] % kQ;
        if (i + j < kN) {
          want[i + j] = (want[i + j] + p) % kQ;
        } else {
          want[i + j - kN] = (want[i + j - kN] - p) % kQ;
        }
      }
    }
    Poly aHat = a, bHat = b, prod;
    NTT(aHat);
    NTT(bHat);
    PointwiseMontgomery(prod, aHat, bHat);
    ReducePoly(prod);
    InvNTTToMont(prod);
    FreezePoly(prod);
    for (int i = 0; i < kN; ++i) {
      ASSERT_EQ(prod.c[i], (want[i] + kQ) % kQ) << "round " << round << " coefficient " << i;
    }
  }
}

}  // namespace
}  // namespace sealwick::mldsa
