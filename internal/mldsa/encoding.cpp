// Fixed-width bit packing through a 64-bit accumulator. The loops have no
// data-dependent branches, so the same code serves secret and public values.
#include "mldsa/encoding.h"

namespace sealwick::mldsa {
namespace {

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

void PackEta(uint8_t* out, const Poly& s) {
  packBits<3>(out, [&](int i) { return uint32_t(kEta - s.c[i]); });
}

uint32_t UnpackEta(Poly& s, const uint8_t* in) {
  uint32_t bad = 0;
  unpackBits<3>(in, [&](int i, uint32_t v) {
    bad |= (uint32_t(2 * kEta) - v) >> 31;  // v > 4
    s.c[i] = kEta - int32_t(v);
  });
  return bad;
}

void PackT0(uint8_t* out, const Poly& t0) {
  packBits<13>(out, [&](int i) { return uint32_t((1 << (kD - 1)) - t0.c[i]); });
}

void UnpackT0(Poly& t0, const uint8_t* in) {
  unpackBits<13>(in, [&](int i, uint32_t v) { t0.c[i] = (1 << (kD - 1)) - int32_t(v); });
}

void PackZ(uint8_t* out, const Poly& z) {
  packBits<18>(out, [&](int i) { return uint32_t(kGamma1 - z.c[i]); });
}

void UnpackZ(Poly& z, const uint8_t* in) {
  unpackBits<18>(in, [&](int i, uint32_t v) { z.c[i] = kGamma1 - int32_t(v); });
}

void PackW1(uint8_t* out, const Poly& w1) {
  packBits<6>(out, [&](int i) { return uint32_t(w1.c[i]); });
}

void PackHint(uint8_t* out, const PolyVecK& h) {
  for (size_t i = 0; i < kHintBytes; ++i) out[i] = 0;
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kN; ++j) {
      if (h[i].c[j] != 0) out[index++] = uint8_t(j);
    }
    out[kOmega + i] = uint8_t(index);
  }
}

bool UnpackHint(PolyVecK& h, const uint8_t* in) {
  for (auto& p : h) p.c.fill(0);
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    const int end = in[kOmega + i];
    if (end < index || end > kOmega) return false;
    const int first = index;
    for (; index < end; ++index) {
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
