// SPDX-License-Identifier: Apache-2.0
// Fixed-width bit packing through a 64-bit accumulator. The loops have no
// data-dependent branches, so the same code serves secret and public values.
#include "mldsa/encoding.h"

#include <bit>
#include <cstring>

namespace sealwick::mldsa {
namespace {

// loadBytes and PackZ copy raw bytes to and from a uint64_t, so on a big-endian host the fields
// would land in the wrong bits.
static_assert(std::endian::native == std::endian::little, "fields are read in host byte order");

// n <= 8 bytes as a little-endian integer.
inline uint64_t loadBytes(const uint8_t* p, size_t n) {
  // memcpy fills only the low n bytes; the rest must already be zero for v to equal the integer.
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

// Nothing masks value(i), so it must lie in [0, 2^Bits) or it would spill into the next field. At
// most 7 bits wait between coefficients, and 256 * Bits is a multiple of 8, so no partial byte is
// left at the end.
template <int Bits, class Value>
void packBits(uint8_t* out, Value value) {
  uint64_t acc = 0;
  int held = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= uint64_t(value(i)) << held;
    held += Bits;
    while (held >= 8) {
      *out++ = uint8_t(acc);
      acc >>= 8;
      held -= 8;
    }
  }
}

template <int Bits, class Store>
void unpackBits(const uint8_t* in, Store store) {
  constexpr uint64_t kMask = (uint64_t(1) << Bits) - 1;
  uint64_t acc = 0;
  int held = 0;
  for (int i = 0; i < kN; ++i) {
    // Bytes are fetched only when a field needs them, so exactly 32 * Bits bytes are read and
    // never one past the input.
    while (held < Bits) {
      acc |= uint64_t(*in++) << held;
      held += 8;
    }
    store(i, uint32_t(acc & kMask));
    acc >>= Bits;
    held -= Bits;
  }
}

}  // namespace

void PackT1(uint8_t* out, const Poly& t1) {
  packBits<10>(out, [&](int i) { return uint32_t(t1.c[i]); });
}

void UnpackT1(Poly& t1, const uint8_t* in) {
  unpackBits<10>(in, [&](int i, uint32_t v) { t1.c[i] = int32_t(v); });
}

// Maps [-2, 2] to 4..0: s = 2 is stored as 0 and s = -2 as 4.
void PackEta(uint8_t* out, const Poly& s) {
  packBits<3>(out, [&](int i) { return uint32_t(kEta - s.c[i]); });
}

// The unpackers and packers on the signing path take whole groups of
// coefficients that end on a byte boundary: eight 3-bit fields in 3 bytes,
// eight 13-bit fields in 13 bytes, four 18-bit fields in 9 bytes.
uint32_t UnpackEta(Poly& s, const uint8_t* in) {
  uint32_t bad = 0;
  for (int g = 0; g < kN / 8; ++g) {
    const uint64_t v = loadBytes(in + 3 * g, 3);
    for (int i = 0; i < 8; ++i) {
      const uint32_t f = uint32_t(v >> (3 * i)) & 7;
      // For f = 5 the unsigned difference wraps to 0xffffffff, whose top bit is 1; for f = 4 it is
      // 0.
      bad |= (uint32_t(2 * kEta) - f) >> 31;  // f > 4
      s.c[8 * g + i] = kEta - int32_t(f);
    }
  }
  return bad;
}

// Power2Round leaves t0 in (-4096, 4096], which becomes 8191 down to 0 and just fills 13 bits.
void PackT0(uint8_t* out, const Poly& t0) {
  packBits<13>(out, [&](int i) { return uint32_t((1 << (kD - 1)) - t0.c[i]); });
}

void UnpackT0(Poly& t0, const uint8_t* in) {
  constexpr uint64_t kMask = (1 << kD) - 1;
  for (int g = 0; g < kN / 8; ++g) {
    const uint8_t* b = in + 13 * g;
    // Fields 0-3 lie in bits 0-51, fields 4-7 in bits 52-103 = bytes 6-12
    // from bit 4.
    const uint64_t lo = loadBytes(b, 8), hi = loadBytes(b + 6, 7);
    int32_t* c = t0.c.data() + 8 * g;
    for (int i = 0; i < 4; ++i) {
      c[i] = (1 << (kD - 1)) - int32_t((lo >> (13 * i)) & kMask);
      // The last field ends at bit 4 + 52 = 56 of hi, so seven bytes suffice and the final group
      // stays inside the 416-byte input.
      c[4 + i] = (1 << (kD - 1)) - int32_t((hi >> (4 + 13 * i)) & kMask);
    }
  }
}

void PackZ(uint8_t* out, const Poly& z) {
  for (int g = 0; g < kN / 4; ++g) {
    const int32_t* c = z.c.data() + 4 * g;
    uint64_t f[4];
    for (int i = 0; i < 4; ++i) f[i] = uint64_t(uint32_t(kGamma1 - c[i]));
    // Only the low 10 bits of f[3] fit above bit 54; its upper 8 bits go into the ninth byte.
    const uint64_t lo = f[0] | f[1] << 18 | f[2] << 36 | f[3] << 54;
    std::memcpy(out + 9 * g, &lo, 8);
    out[9 * g + 8] = uint8_t(f[3] >> 10);
  }
}

void UnpackZ(Poly& z, const uint8_t* in) {
  constexpr uint64_t kMask = (1 << 18) - 1;
  for (int g = 0; g < kN / 4; ++g) {
    const uint64_t lo = loadBytes(in + 9 * g, 8);
    const uint64_t top = in[9 * g + 8];
    int32_t* c = z.c.data() + 4 * g;
    c[0] = kGamma1 - int32_t(lo & kMask);
    c[1] = kGamma1 - int32_t((lo >> 18) & kMask);
    c[2] = kGamma1 - int32_t((lo >> 36) & kMask);
    // No mask is needed: 10 bits from lo and 8 from top make exactly 18.
    c[3] = kGamma1 - int32_t((lo >> 54) | (top << 10));
  }
}

void PackW1(uint8_t* out, const Poly& w1) {
  packBits<6>(out, [&](int i) { return uint32_t(w1.c[i]); });
}

// The caller must pass at most kOmega nonzero hints, as signWithKey ensures, or the indices would
// run into the totals.
void PackHint(uint8_t* out, const PolyVecK& h) {
  for (size_t i = 0; i < kHintBytes; ++i) out[i] = 0;
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kN; ++j) {
      if (h[i].c[j] != 0) out[index++] = uint8_t(j);
    }
    // With 3, 0, 2 and 1 hints the totals are 3, 3, 5, 6.
    out[kOmega + i] = uint8_t(index);
  }
}

// On false, h may be partly filled.
bool UnpackHint(PolyVecK& h, const uint8_t* in) {
  for (auto& p : h) p.c.fill(0);
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    const int end = in[kOmega + i];
    // Bounding end by kOmega also keeps the index reads below out of the totals.
    if (end < index || end > kOmega) return false;
    const int first = index;
    for (; index < end; ++index) {
      // Strict order rules out duplicates and gives each hint set a single encoding; the first
      // index of a polynomial has no predecessor to compare.
      if (index > first && in[index - 1] >= in[index]) return false;
      h[i].c[in[index]] = 1;
    }
  }
  for (; index < kOmega; ++index) {
    if (in[index] != 0) return false;
  }
  return true;
}

}  // namespace sealwick::mldsa
