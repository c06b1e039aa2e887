// SPDX-License-Identifier: Apache-2.0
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
#include <memory>
#include <optional>
#include <span>
#include <string_view>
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

// The public key of a packed private key, recomputed from its secret
// vectors; fails for a key of the wrong length, with out-of-range
// coefficients, or whose stored public-key hash does not match.
errors::Result<std::vector<uint8_t>> PublicKeyFromPrivateKey(std::span<const uint8_t> privateKey);

// True only for a well-formed signature of the message and context under the
// public key; wrong lengths and contexts over 255 bytes give false.
bool Verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
            std::span<const uint8_t> signature, std::span<const uint8_t> context = {});

// The internal interface: messagePrime is hashed as given.
errors::Result<std::vector<uint8_t>> SignInternal(std::span<const uint8_t> privateKey,
                                                  std::span<const uint8_t> messagePrime,
                                                  std::span<const uint8_t, kRandomSize> rnd);

// A private key decoded once for many signatures: the expanded matrix, the
// transformed s1, s2 and t0, and the public key recomputed from them (its
// hash must match the one the private key stores). Signing with it skips all
// per-key work, and verifying with it skips expanding the matrix again. It
// keeps the code path that was in use when it was prepared. Wiped when it
// goes; not copyable; safe to use from several threads at once.
class SigningKey {
 public:
  // Fails like PublicKeyFromPrivateKey for a key that does not decode.
  static errors::Result<SigningKey> Prepare(std::span<const uint8_t> privateKey);

  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  std::span<const uint8_t> PublicKey() const;

  // As the functions of the same names above, for this key.
  errors::Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> message,
                                            std::span<const uint8_t> context = {}) const;
  errors::Result<std::vector<uint8_t>> SignDeterministic(
      std::span<const uint8_t> message, std::span<const uint8_t> context = {}) const;
  errors::Result<std::vector<uint8_t>> SignWithRandom(
      std::span<const uint8_t> message, std::span<const uint8_t> context,
      std::span<const uint8_t, kRandomSize> rnd) const;
  // Verify under this key's public key.
  bool Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature,
              std::span<const uint8_t> context = {}) const;

  struct State;

 private:
  explicit SigningKey(std::unique_ptr<State> st);
  std::unique_ptr<State> st_;
};

// The code paths: portable C++, AVX2, and AVX-512 (which needs AVX2 too).
// All give identical bytes. The default is the fastest path the CPU has;
// a program may choose a slower one at start-up with PreferPath (the
// programs pass SEALWICK_MLDSA_PATH=portable|avx2|avx512).
enum class Path { kPortable, kAvx2, kAvx512 };

std::string_view PathName(Path path);
// The path with that name, when there is one.
std::optional<Path> PathFromName(std::string_view name);
// True when the build includes the path and this CPU can run it.
bool PathAvailable(Path path);
Path ActivePath();
// Switches every later call (not keys already prepared) to the path; false,
// and no change, when it is not available. Not to be called while other
// threads sign or verify.
bool UsePath(Path path);
// Switches to the path of that name ("portable", "avx2", "avx512") when it is
// slower than the one in use; a path the CPU lacks gives the best one below
// it, an unknown name changes nothing. Called at start-up, before any
// signing or verifying.
void PreferPath(std::string_view name);

}  // namespace sealwick::mldsa
