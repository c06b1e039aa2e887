// SPDX-License-Identifier: Apache-2.0
// The operations whose speed decides ML-DSA-44, gathered in one table per
// code path: the portable C++ versions, AVX2 versions on eight 32-bit lanes
// with a four-way Keccak, and an AVX-512 table that reuses the AVX2 kernels
// where wider registers don't pay and swaps in its own where they do. Key
// generation, signing and verification are written once over a table, so
// every path follows the same steps on the same values and gives the same
// bytes; transformed polynomials are in the same order on every path.
#pragma once

#include <cstdint>

#include "mldsa/field.h"
#include "mldsa/mldsa.h"
#include "mldsa/sample.h"

namespace sealwick::mldsa {

struct Kernels {
  Path path;

  // The single-state Keccak permutation behind every SHAKE call.
  void (*keccak)(uint64_t state[25]);

  void (*ntt)(Poly& a);
  // Inverse transform as InvNTTToMont: input below q, output in (-q, q).
  void (*invNtt)(Poly& a);
  // out = Reduce32(sum of a[i] * b[i] * 2^-32), n at most 5.
  void (*dot)(Poly& out, const Poly* const* a, const Poly* const* b, int n);
  // out = a * b * 2^-32, not reduced.
  void (*pointwise)(Poly& out, const Poly& a, const Poly& b);
  void (*reduce)(Poly& a);

  // The samplers of sample.h; a row is the four entries A[row][0..3].
  void (*expandA)(Matrix& a, const uint8_t rho[32]);
  void (*sampleRow)(PolyVecL& row, const uint8_t rho[32], int r);
  void (*expandS)(PolyVecL& s1, PolyVecK& s2, const uint8_t rhoPrime[64]);
  void (*expandMask)(PolyVecL& y, const uint8_t rhoPrimePrime[64], uint16_t kappa);

  // Signing passes; r is in [0, q). Each check reads every
  // coefficient and returns nonzero when the bound is reached.
  //   w1 = HighBits(Freeze(w)), packed six bits a coefficient.
  void (*packHighBits)(uint8_t* out, const Poly& w);
  //   z += y, then ||z|| >= bound?
  uint32_t (*addCheckNorm)(Poly& z, const Poly& y, int32_t bound);
  //   r = Freeze(w - cs2), then ||LowBits(r)|| >= bound? (r may be w)
  uint32_t (*subLowBitsCheck)(Poly& r, const Poly& w, const Poly& cs2, int32_t bound);
  //   h = HighBits(Freeze(r + ct0)) != HighBits(r); returns the number set.
  int32_t (*makeHint)(Poly& h, const Poly& r, const Poly& ct0);
  uint32_t (*checkNorm)(const Poly& a, int32_t bound);
  // Verification: Freeze(w), UseHint with h, packed six bits a coefficient.
  void (*useHintPack)(uint8_t* out, const Poly& w, const Poly& h);
};

const Kernels& PortableKernels();
// Null when the build has no such path; callers check the CPU first.
const Kernels* Avx2Kernels();
const Kernels* Avx512Kernels();

// The table of the path in use (see UsePath in mldsa.h).
const Kernels& ActiveKernels();

}  // namespace sealwick::mldsa
