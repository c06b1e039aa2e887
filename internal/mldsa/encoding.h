// SPDX-License-Identifier: Apache-2.0
// Byte encodings of ML-DSA-44 polynomials, keys and signatures. Coefficients
// are packed least significant bit first into a continuous bit string; the
// signed ones are stored as an offset minus the value (eta - s, 2^12 - t0,
// gamma1 - z) so that every packed field is a non-negative integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mldsa/field.h"

namespace sealwick::mldsa {

inline constexpr size_t kT1Bytes = 320;  // 10 bits a coefficient
inline constexpr size_t kEtaBytes = 96;  // 3 bits
inline constexpr size_t kT0Bytes = 416;  // 13 bits
inline constexpr size_t kZBytes = 576;   // 18 bits
inline constexpr size_t kW1Bytes = 192;  // 6 bits
inline constexpr size_t kHintBytes = kOmega + kK;

void PackT1(uint8_t* out, const Poly& t1);
void UnpackT1(Poly& t1, const uint8_t* in);

void PackEta(uint8_t* out, const Poly& s);
// Returns nonzero when a field holds 5, 6 or 7, which no key generation
// produces; the polynomial is filled either way.
uint32_t UnpackEta(Poly& s, const uint8_t* in);

void PackT0(uint8_t* out, const Poly& t0);
void UnpackT0(Poly& t0, const uint8_t* in);

void PackZ(uint8_t* out, const Poly& z);
void UnpackZ(Poly& z, const uint8_t* in);

void PackW1(uint8_t* out, const Poly& w1);

// Hints as omega indices followed by k running totals.
void PackHint(uint8_t* out, const PolyVecK& h);
// False for a malformed encoding: totals that go backwards or pass omega,
// indices not strictly increasing within a polynomial, nonzero padding.
bool UnpackHint(PolyVecK& h, const uint8_t* in);

}  // namespace sealwick::mldsa
