// SPDX-License-Identifier: Apache-2.0
// SHAKE128 and SHAKE256 with incremental absorbing and squeezing. ML-DSA
// reads its samplers' output a few bytes at a time and keeps absorbing after
// partial input, which OpenSSL 3.0's one-shot XOF interface cannot do, so the
// sponge and the Keccak-f[1600] permutation live here. The state is wiped
// when the object goes, since it often holds key material.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sealwick::mldsa {

// Applies the 24-round Keccak-f[1600] permutation to the 25 lanes, with
// the code of the path in use.
void KeccakF1600(uint64_t state[25]);
// The two codes of it: plain, and with x86-64 bit-manipulation instructions
// (only for CPUs that have them).
void KeccakF1600Portable(uint64_t state[25]);
void KeccakF1600Bmi(uint64_t state[25]);

class Shake {
 public:
  Shake(const Shake&) = delete;
  Shake& operator=(const Shake&) = delete;
  ~Shake();

  // Absorb may be called any number of times before the first Squeeze.
  void Absorb(std::span<const uint8_t> data);
  // The first Squeeze pads the input; each call continues the output stream
  // where the previous one stopped.
  void Squeeze(std::span<uint8_t> out);
  // Squeezes whole blocks straight from the state: the fast path for the
  // samplers, which read block by block from the start of the stream.
  void SqueezeBlocks(uint8_t* out, size_t blocks);

  size_t Rate() const { return rate_; }

 protected:
  explicit Shake(size_t rate) : rate_(rate) {}

 private:
  void finish();

  uint64_t state_[25] = {};
  size_t rate_;
  size_t pos_ = 0;  // byte offset into the current block
  bool squeezing_ = false;
};

class Shake128 final : public Shake {
 public:
  static constexpr size_t kRate = 168;
  Shake128() : Shake(kRate) {}
};

class Shake256 final : public Shake {
 public:
  static constexpr size_t kRate = 136;
  Shake256() : Shake(kRate) {}
};

}  // namespace sealwick::mldsa
