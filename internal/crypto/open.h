// SPDX-License-Identifier: Apache-2.0
// Opening an .enc envelope as it streams past: the recipient's X25519
// private key and the envelope's header (ephemeral public key and nonce)
// give the content key, the ciphertext is decrypted piece by piece, and the
// tag is checked at the end. Nothing decrypted may be trusted, or kept,
// before Final succeeds: a caller writes the pieces somewhere it can throw
// away.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "crypto/encrypt.h"
#include "errors/errors.h"

namespace sealwick::crypto {

using X25519PrivateKey = std::array<uint8_t, 32>;

class Opener {
 public:
  // header: the first kEnvelopeHeaderSize bytes of the envelope.
  static errors::Result<Opener> New(const X25519PrivateKey& key,
                                    std::span<const uint8_t, kEnvelopeHeaderSize> header);
  Opener(Opener&&) noexcept = default;
  Opener& operator=(Opener&&) noexcept = default;
  ~Opener() = default;

  // Decrypts in.size() bytes into out (at least as large; in == out works).
  errors::Status Update(std::span<const uint8_t> in, uint8_t* out);
  // Checks the tag over everything passed to Update.
  errors::Status Final(std::span<const uint8_t, kTagSize> tag);

 private:
  Opener() = default;

  UniqueCipherCtx ctx_;
  uint64_t processed_ = 0;
  bool finished_ = false;
};

// SHA-256 over bytes that pass by in pieces; Hex() ends it.
class SHA256Stream {
 public:
  SHA256Stream();
  SHA256Stream(SHA256Stream&&) noexcept = default;
  SHA256Stream& operator=(SHA256Stream&&) noexcept = default;
  ~SHA256Stream() = default;
  void Update(std::span<const uint8_t> data);
  // 64 lower-case hex digits; empty when the digest could not be computed.
  std::string Hex();

 private:
  UniqueMDCtx ctx_;
  bool ok_ = false;
};

// The public key of an X25519 private key.
errors::Result<X25519PublicKey> X25519PublicKeyOf(const X25519PrivateKey& key);

}  // namespace sealwick::crypto
