// ML-DSA-44 (FIPS 204) key generation, signing and verification, with the
// packed encodings other programs exchange: 1,312-byte public keys, 2,560-byte
// private keys, 2,420-byte signatures. Signing is the pure external form: the
// message is framed as 0x00 || len(context) || context || message before it
// is hashed, so signatures interoperate with any other ML-DSA-44 verifier.
// The internal entry points take that framed message as it is; they exist for
// the published test vectors, which are stated at that level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/errors.h"

namespace sealwick::mldsa {

inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kRandomSize = 32;
inline constexpr size_t kPublicKeySize = 1312;
inline constexpr size_t kPrivateKeySize = 2560;
inline constexpr size_t kSignatureSize = 2420;
inline constexpr size_t kMaxContextSize = 255;

struct KeyPair {
  std::vector<uint8_t> publicKey, privateKey;
};

// The key pair a 32-byte seed determines.
KeyPair KeyGenFromSeed(std::span<const uint8_t, kSeedSize> seed);
// The same for a seed of unchecked length; anything but 32 bytes fails.
errors::Result<KeyPair> KeyGenFromSeedBytes(std::span<const uint8_t> seed);
// A fresh key pair from the system's secure random source.
errors::Result<KeyPair> KeyGen();

// Hedged signing: 32 fresh random bytes enter every signature, so signing the
// same message twice gives different signatures. Fails for a private key that
// is not 2,560 bytes or does not decode, and for a context over 255 bytes.
errors::Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> privateKey,
                                          std::span<const uint8_t> message,
                                          std::span<const uint8_t> context = {});
// Deterministic signing (the random input is 32 zero bytes).
errors::Result<std::vector<uint8_t>> SignDeterministic(std::span<const uint8_t> privateKey,
                                                       std::span<const uint8_t> message,
                                                       std::span<const uint8_t> context = {});
// Signing with the caller's 32 random bytes.
errors::Result<std::vector<uint8_t>> SignWithRandom(std::span<const uint8_t> privateKey,
                                                    std::span<const uint8_t> message,
                                                    std::span<const uint8_t> context,
                                                    std::span<const uint8_t, kRandomSize> rnd);

// True only for a well-formed signature of the message and context under the
// public key; wrong lengths and contexts over 255 bytes give false.
// The public key of a packed private key, recomputed from its secret
// vectors; fails for a key of the wrong length, with out-of-range
// coefficients, or whose stored public-key hash does not match.
errors::Result<std::vector<uint8_t>> PublicKeyFromPrivateKey(std::span<const uint8_t> privateKey);

bool Verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
            std::span<const uint8_t> signature, std::span<const uint8_t> context = {});

// The internal interface: messagePrime is hashed as given.
errors::Result<std::vector<uint8_t>> SignInternal(std::span<const uint8_t> privateKey,
                                                  std::span<const uint8_t> messagePrime,
                                                  std::span<const uint8_t, kRandomSize> rnd);
bool VerifyInternal(std::span<const uint8_t> publicKey, std::span<const uint8_t> messagePrime,
                    std::span<const uint8_t> signature);

}  // namespace sealwick::mldsa
