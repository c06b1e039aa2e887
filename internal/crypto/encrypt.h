// SPDX-License-Identifier: Apache-2.0
// The .enc envelope: a plaintext sealed to one recipient's X25519 public key
// with an ephemeral X25519 key pair, HKDF-SHA256 and AES-256-GCM. The layout
// is the contract with the suite's decryption program, so it has no header of
// its own: ephemeral public key (32 bytes), nonce (12), ciphertext (n), tag
// (16), always n + 60 bytes. The ephemeral public key is also the HKDF salt.
//
// Two ways in: Encrypt seals a plaintext held in memory; Sealer seals one
// streamed through it in pieces of any size, so a file of many gigabytes
// never has to fit in memory. Both give the same bytes for the same key,
// nonce and plaintext. Nothing here knows about files, JSON or DIDs.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/openssl.h"
#include "errors/errors.h"

namespace sealwick::crypto {

using X25519PublicKey = std::array<uint8_t, 32>;

inline constexpr size_t kEphemeralKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kEnvelopeHeaderSize = kEphemeralKeySize + kNonceSize;
inline constexpr size_t kEnvelopeOverhead = kEnvelopeHeaderSize + kTagSize;
// GCM's counter covers 2^32 - 2 blocks under one nonce; past that the
// keystream would repeat and no one could open the envelope.
inline constexpr uint64_t kMaxPlaintext = (uint64_t{1} << 36) - 32;
inline constexpr std::string_view kHKDFInfo = "Sealwick-X25519-AES256GCM-v1";

// What is otherwise drawn at random for each envelope. Tests only: fixing it
// lets two ways of sealing be compared byte for byte. Sealing two different
// plaintexts under the same values would expose both.
struct FixedEphemeral {
  std::array<uint8_t, 32> PrivateKey{};
  std::array<uint8_t, kNonceSize> Nonce{};
};

// Checks that 32 bytes are usable as an X25519 public key.
errors::Status CheckX25519PublicKey(const X25519PublicKey& key);

// The error for a plaintext longer than kMaxPlaintext.
errors::Error PlaintextTooLong(uint64_t length);

// Seals plaintext for recipient; the whole envelope in one buffer.
errors::Result<std::vector<uint8_t>> Encrypt(std::span<const uint8_t> plaintext,
                                             const X25519PublicKey& recipient,
                                             const FixedEphemeral* fixed = nullptr);

// A streaming seal: Header(), then Update over every piece of plaintext in
// order, then Final() for the tag. The envelope is Header() || the Update
// outputs || the tag.
class Sealer {
 public:
  static errors::Result<Sealer> New(const X25519PublicKey& recipient,
                                    const FixedEphemeral* fixed = nullptr);
  Sealer(Sealer&&) noexcept = default;
  Sealer& operator=(Sealer&&) noexcept = default;
  ~Sealer() = default;

  // Ephemeral public key followed by the nonce.
  std::span<const uint8_t, kEnvelopeHeaderSize> Header() const { return header_; }

  // Encrypts in.size() bytes into out (at least as large; in == out works).
  // Fails once the plaintext would pass kMaxPlaintext.
  errors::Status Update(std::span<const uint8_t> in, uint8_t* out);
  errors::Result<std::array<uint8_t, kTagSize>> Final();

  uint64_t Processed() const { return processed_; }

 private:
  Sealer() = default;

  std::array<uint8_t, kEnvelopeHeaderSize> header_{};
  UniqueCipherCtx ctx_;
  uint64_t processed_ = 0;
  bool finished_ = false;
};

}  // namespace sealwick::crypto
