// SPDX-License-Identifier: Apache-2.0
// The signature primitives every .vrfy proof is made with: Ed25519 through
// OpenSSL and ML-DSA-44 through the mldsa package, behind one interface, and
// the streamed file digest. Keys are prepared once and used for every file.
//
// What is checked before a signature leaves: an Ed25519 key is checked once,
// when it is prepared (a signature made with it must verify under the public
// half that verifiers will use), not per signature: the signing arithmetic is
// OpenSSL's, and verifying each signature would cost more than twice the
// signature itself. Every ML-DSA-44 signature is verified, because that
// arithmetic is our own.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "fileio/fileio.h"
#include "mldsa/mldsa.h"

namespace sealwick::crypto {

// Ed25519 private key in the 64-byte form: seed followed by public key.
// Wiped when it goes out of scope.
struct Ed25519PrivateKey {
  std::array<uint8_t, 64> bytes{};
  Ed25519PrivateKey() = default;
  Ed25519PrivateKey(const Ed25519PrivateKey&) = default;
  Ed25519PrivateKey& operator=(const Ed25519PrivateKey&) = default;
  ~Ed25519PrivateKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::span<const uint8_t, 32> Public() const { return std::span(bytes).subspan<32, 32>(); }
};

// An Ed25519 private key prepared for many signatures: OpenSSL's key object,
// made once and checked once. Threads may sign with one key at the same time.
class Ed25519Key {
 public:
  // Fails with "Ed25519 signature does not verify under the signing key"
  // when the public half does not belong to the seed.
  static errors::Result<std::shared_ptr<const Ed25519Key>> Prepare(
      std::span<const uint8_t, 64> key);
  ~Ed25519Key();
  Ed25519Key(const Ed25519Key&) = delete;
  Ed25519Key& operator=(const Ed25519Key&) = delete;

  // Pure Ed25519 over message; the signature as padded standard base64.
  errors::Result<std::string> Sign(std::span<const uint8_t> message) const;

  struct State;

 private:
  explicit Ed25519Key(std::unique_ptr<State> st);
  std::unique_ptr<State> st_;
};

// Pure Ed25519 over message with the 64-byte key (seed || public key); the
// signature as padded standard base64 (88 characters). The key is prepared
// once per thread and reused while the same key comes back.
errors::Result<std::string> SignEd25519(std::span<const uint8_t> message,
                                        std::span<const uint8_t, 64> key);

// Hedged ML-DSA-44 over message with the packed 2560-byte private key; the
// signature as padded standard base64 (3228 characters).
errors::Result<std::string> SignMLDSA44(std::span<const uint8_t> message,
                                        std::span<const uint8_t> privateKey);

// An ML-DSA-44 private key prepared for signing (decoded, matrix expanded,
// public key recomputed and checked).
using MLDSA44Key = mldsa::SigningKey;

// A packed ML-DSA-44 private key prepared once for many signatures; fails
// with the error SignMLDSA44 would give for that key.
errors::Result<std::shared_ptr<const MLDSA44Key>> PrepareMLDSA44(
    std::span<const uint8_t> privateKey);

// SignMLDSA44 with a prepared key.
errors::Result<std::string> SignMLDSA44(std::span<const uint8_t> message, const MLDSA44Key& key);

// The public key that belongs to a packed ML-DSA-44 private key, recomputed
// from its secret vectors and checked against the key's own public-key hash
// (tr). Fails for a key of the wrong length or one that does not decode.
errors::Result<std::vector<uint8_t>> MLDSA44PublicKey(std::span<const uint8_t> privateKey);

// SHA-256 of a file's content as 64 lower-case hex digits, streamed in
// large chunks so memory does not grow with the file.
errors::Result<std::string> HashFile(const std::string& path);

struct FileDigest {
  std::string Hex;   // SHA-256, 64 lower-case hex digits
  int64_t Size = 0;  // the bytes hashed
};

// SHA-256 and length of a file's content from one pass over one open
// descriptor, so that both describe the same bytes. A file whose size,
// modification time or identity (the file its path names) changed during
// the read, or whose bytes are not as many as its reported size, fails with
// ErrFileChanged().
errors::Result<FileDigest> HashAndCount(const std::string& path);
// The same for the file name within dir (links followed, as for a path).
errors::Result<FileDigest> HashAndCount(const fileio::Dir& dir, const std::string& name);

// "file changed while it was read"
const errors::Error& ErrFileChanged();

}  // namespace sealwick::crypto
