// SPDX-License-Identifier: Apache-2.0
// The samplers that turn seeds into polynomials: the public matrix A (drawn
// directly in the transformed domain), the short secret vectors, the signing
// mask y and the challenge c. Each reads its SHAKE stream in the order the
// standard's byte-at-a-time description gives, so outputs match other
// implementations bit for bit.
#pragma once

#include <cstdint>
#include <span>

#include "mldsa/field.h"

namespace sealwick::mldsa {

using Matrix = std::array<PolyVecL, kK>;

// A[r][s] from SHAKE128(rho || s || r), coefficients in [0, q).
void ExpandA(Matrix& a, std::span<const uint8_t, 32> rho);
// One entry of A; verification uses it row by row.
void SampleNTTPoly(Poly& a, std::span<const uint8_t, 32> rho, uint8_t column, uint8_t row);

// s1 and s2 from SHAKE256(rho' || r as two bytes), coefficients in [-2, 2].
void ExpandS(PolyVecL& s1, PolyVecK& s2, std::span<const uint8_t, 64> rhoPrime);

// y from SHAKE256(rho'' || (kappa + r) as two bytes), coefficients in
// (-gamma1, gamma1].
void ExpandMask(PolyVecL& y, std::span<const uint8_t, 64> rhoPrimePrime, uint16_t kappa);

// The challenge: tau coefficients of +-1, the rest 0. cTilde is public.
void SampleInBall(Poly& c, std::span<const uint8_t, 32> cTilde);

}  // namespace sealwick::mldsa
