// SPDX-License-Identifier: Apache-2.0
// The sponge behind SHAKE128/SHAKE256 and an unrolled Keccak-f[1600]: the
// lanes stay in local variables for the whole permutation so the compiler can
// keep them in registers. Byte order within lanes is little-endian, which is
// what this code assumes of the host (checked at compile time).
#include "mldsa/shake.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "mldsa/kernels.h"

namespace sealwick::mldsa {

// Absorb, finish and Squeeze reach the lanes through a byte pointer, which matches SHAKE's byte
// order only when byte 0 of a lane is its lowest.
static_assert(std::endian::native == std::endian::little, "lanes are read in host byte order");

namespace {

inline uint64_t rotl(uint64_t v, int n) {
  return std::rotl(v, n);
}

// The permutation's body, compiled once for any x86-64 (or other) CPU and
// once with the bit-manipulation instructions, whose and-not makes chi one
// instruction a lane.
[[gnu::always_inline]] inline void keccakRounds(uint64_t state[25]) {
  // One constant a round, xored into lane a00 alone; without them every round would be the same
  // and the permutation would keep symmetries of its input.
  static constexpr uint64_t kRoundConstants[24] = {
      0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
      0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
      0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
      0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
      0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
      0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
  };
  // The digits are column then row, so axy is state[x + 5y]: a13 is state[1 + 15] = state[16]. The
  // b lanes below use the same naming.
  uint64_t a00 = state[0];
  uint64_t a10 = state[1];
  uint64_t a20 = state[2];
  uint64_t a30 = state[3];
  uint64_t a40 = state[4];
  uint64_t a01 = state[5];
  uint64_t a11 = state[6];
  uint64_t a21 = state[7];
  uint64_t a31 = state[8];
  uint64_t a41 = state[9];
  uint64_t a02 = state[10];
  uint64_t a12 = state[11];
  uint64_t a22 = state[12];
  uint64_t a32 = state[13];
  uint64_t a42 = state[14];
  uint64_t a03 = state[15];
  uint64_t a13 = state[16];
  uint64_t a23 = state[17];
  uint64_t a33 = state[18];
  uint64_t a43 = state[19];
  uint64_t a04 = state[20];
  uint64_t a14 = state[21];
  uint64_t a24 = state[22];
  uint64_t a34 = state[23];
  uint64_t a44 = state[24];
  for (int round = 0; round < 24; ++round) {
    // Theta: c holds the parity of each column, and d is what each lane of a column takes in, the
    // parity of the column before it xored with the next column's parity rotated by one.
    const uint64_t c0 = a00 ^ a01 ^ a02 ^ a03 ^ a04;
    const uint64_t c1 = a10 ^ a11 ^ a12 ^ a13 ^ a14;
    const uint64_t c2 = a20 ^ a21 ^ a22 ^ a23 ^ a24;
    const uint64_t c3 = a30 ^ a31 ^ a32 ^ a33 ^ a34;
    const uint64_t c4 = a40 ^ a41 ^ a42 ^ a43 ^ a44;
    const uint64_t d0 = c4 ^ rotl(c1, 1);
    const uint64_t d1 = c0 ^ rotl(c2, 1);
    const uint64_t d2 = c1 ^ rotl(c3, 1);
    const uint64_t d3 = c2 ^ rotl(c4, 1);
    const uint64_t d4 = c3 ^ rotl(c0, 1);
    // Theta's xor, the rotations of rho and the moves of pi in one step: the lane at (x, y) lands
    // at (y, 2x + 3y) mod 5, so a30 becomes b01. All 25 b lanes are computed before an a lane is
    // overwritten.
    const uint64_t b00 = (a00 ^ d0);
    const uint64_t b10 = rotl(a11 ^ d1, 44);
    const uint64_t b20 = rotl(a22 ^ d2, 43);
    const uint64_t b30 = rotl(a33 ^ d3, 21);
    const uint64_t b40 = rotl(a44 ^ d4, 14);
    const uint64_t b01 = rotl(a30 ^ d3, 28);
    const uint64_t b11 = rotl(a41 ^ d4, 20);
    const uint64_t b21 = rotl(a02 ^ d0, 3);
    const uint64_t b31 = rotl(a13 ^ d1, 45);
    const uint64_t b41 = rotl(a24 ^ d2, 61);
    const uint64_t b02 = rotl(a10 ^ d1, 1);
    const uint64_t b12 = rotl(a21 ^ d2, 6);
    const uint64_t b22 = rotl(a32 ^ d3, 25);
    const uint64_t b32 = rotl(a43 ^ d4, 8);
    const uint64_t b42 = rotl(a04 ^ d0, 18);
    const uint64_t b03 = rotl(a40 ^ d4, 27);
    const uint64_t b13 = rotl(a01 ^ d0, 36);
    const uint64_t b23 = rotl(a12 ^ d1, 10);
    const uint64_t b33 = rotl(a23 ^ d2, 15);
    const uint64_t b43 = rotl(a34 ^ d3, 56);
    const uint64_t b04 = rotl(a20 ^ d2, 62);
    const uint64_t b14 = rotl(a31 ^ d3, 55);
    const uint64_t b24 = rotl(a42 ^ d4, 39);
    const uint64_t b34 = rotl(a03 ^ d0, 41);
    const uint64_t b44 = rotl(a14 ^ d1, 2);
    // Chi mixes each row with its next two lanes, the only nonlinear step. It reads only b lanes,
    // so the order of these assignments does not matter.
    a00 = b00 ^ (~b10 & b20);
    a10 = b10 ^ (~b20 & b30);
    a20 = b20 ^ (~b30 & b40);
    a30 = b30 ^ (~b40 & b00);
    a40 = b40 ^ (~b00 & b10);
    a01 = b01 ^ (~b11 & b21);
    a11 = b11 ^ (~b21 & b31);
    a21 = b21 ^ (~b31 & b41);
    a31 = b31 ^ (~b41 & b01);
    a41 = b41 ^ (~b01 & b11);
    a02 = b02 ^ (~b12 & b22);
    a12 = b12 ^ (~b22 & b32);
    a22 = b22 ^ (~b32 & b42);
    a32 = b32 ^ (~b42 & b02);
    a42 = b42 ^ (~b02 & b12);
    a03 = b03 ^ (~b13 & b23);
    a13 = b13 ^ (~b23 & b33);
    a23 = b23 ^ (~b33 & b43);
    a33 = b33 ^ (~b43 & b03);
    a43 = b43 ^ (~b03 & b13);
    a04 = b04 ^ (~b14 & b24);
    a14 = b14 ^ (~b24 & b34);
    a24 = b24 ^ (~b34 & b44);
    a34 = b34 ^ (~b44 & b04);
    a44 = b44 ^ (~b04 & b14);
    a00 ^= kRoundConstants[round];
  }
  state[0] = a00;
  state[1] = a10;
  state[2] = a20;
  state[3] = a30;
  state[4] = a40;
  state[5] = a01;
  state[6] = a11;
  state[7] = a21;
  state[8] = a31;
  state[9] = a41;
  state[10] = a02;
  state[11] = a12;
  state[12] = a22;
  state[13] = a32;
  state[14] = a42;
  state[15] = a03;
  state[16] = a13;
  state[17] = a23;
  state[18] = a33;
  state[19] = a43;
  state[20] = a04;
  state[21] = a14;
  state[22] = a24;
  state[23] = a34;
  state[24] = a44;
}

}  // namespace

void KeccakF1600Portable(uint64_t state[25]) {
  keccakRounds(state);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The always-inlined body is compiled again here under this target, so the function may run only
// on a CPU with both instruction sets.
[[gnu::target("bmi,bmi2")]] void KeccakF1600Bmi(uint64_t state[25]) {
  keccakRounds(state);
}
#else
// On other targets the name still exists, with the plain code behind it.
void KeccakF1600Bmi(uint64_t state[25]) {
  keccakRounds(state);
}
#endif

// The table is looked up on each call, so a sponge keeps no path of its own between permutations.
void KeccakF1600(uint64_t state[25]) {
  ActiveKernels().keccak(state);
}

// OPENSSL_cleanse rather than memset, which a compiler may drop for an object about to die.
Shake::~Shake() {
  OPENSSL_cleanse(state_, sizeof(state_));
}

// pos_ carries over between calls, so how the input is split does not change the result. With rate
// 136, absorbing 64 and then 100 bytes takes 72 to fill the block, permutes, and leaves pos_ at
// 28. Empty input changes nothing.
void Shake::Absorb(std::span<const uint8_t> data) {
  auto* bytes = reinterpret_cast<uint8_t*>(state_);
  const uint8_t* in = data.data();
  size_t left = data.size();
  while (left > 0) {
    // At a block boundary a whole block is xored lane by lane. Both rates are multiples of 8 (21
    // and 17 lanes), and memcpy allows input of any alignment.
    if (pos_ == 0 && left >= rate_) {
      for (size_t i = 0; i < rate_ / 8; ++i) {
        uint64_t lane;
        std::memcpy(&lane, in + 8 * i, 8);
        state_[i] ^= lane;
      }
      KeccakF1600(state_);
      in += rate_;
      left -= rate_;
      continue;
    }
    const size_t n = std::min(left, rate_ - pos_);
    for (size_t i = 0; i < n; ++i) bytes[pos_ + i] ^= in[i];
    pos_ += n;
    in += n;
    left -= n;
    // A full block is permuted at once, so pos_ is below rate_ on return and finish has a byte
    // free for its padding.
    if (pos_ == rate_) {
      KeccakF1600(state_);
      pos_ = 0;
    }
  }
}

void Shake::finish() {
  auto* bytes = reinterpret_cast<uint8_t*>(state_);
  // 0x1f holds SHAKE's four suffix bits and the first padding bit; 0x80 in the block's last byte
  // is the final one. Both are xored because they can meet in one byte: at pos_ = rate_ - 1 it
  // takes 0x9f.
  bytes[pos_] ^= 0x1f;
  bytes[rate_ - 1] ^= 0x80;
  KeccakF1600(state_);
  // The state now holds a block of output not yet read, so squeezing starts at byte 0 without
  // another permutation.
  pos_ = 0;
  squeezing_ = true;
}

void Shake::Squeeze(std::span<uint8_t> out) {
  if (!squeezing_) finish();
  const auto* bytes = reinterpret_cast<const uint8_t*>(state_);
  uint8_t* dst = out.data();
  size_t left = out.size();
  while (left > 0) {
    // The next block is made only when more bytes are wanted, so a read ending on a boundary
    // leaves pos_ at rate_. From the start with rate 136, 200 bytes take 136, a permutation, then
    // 64.
    if (pos_ == rate_) {
      KeccakF1600(state_);
      pos_ = 0;
    }
    const size_t n = std::min(left, rate_ - pos_);
    std::memcpy(dst, bytes + pos_, n);
    pos_ += n;
    dst += n;
    left -= n;
  }
}

// out must have room for blocks * rate_ bytes; the raw pointer carries no length to check.
void Shake::SqueezeBlocks(uint8_t* out, size_t blocks) {
  if (!squeezing_) finish();
  // Both values are block boundaries: 0 means the current block is unread, rate_ that it is used
  // up.
  if (pos_ != 0 && pos_ != rate_) {
    // Mid-block: the general path keeps the stream continuous.
    Squeeze(std::span(out, blocks * rate_));
    return;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(state_);
  for (size_t b = 0; b < blocks; ++b) {
    // Right after finish the first block is copied without a permutation. Setting pos_ to rate_
    // after each copy makes the next round, or a later Squeeze, permute first.
    if (pos_ == rate_) KeccakF1600(state_);
    std::memcpy(out + b * rate_, bytes, rate_);
    pos_ = rate_;
  }
}

}  // namespace sealwick::mldsa
