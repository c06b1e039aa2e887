// The signature primitives every .vrfy proof is made with. Signatures are
// never made over file bytes as written but over the canonical JSON of a
// record (sorted keys, compact, fixed escapes), so any writer that produces
// the same values produces the same signed bytes. Each signature is checked
// against the signer's public key before it is handed out, so a fault in the
// key or the arithmetic never leaves the program as a bad proof.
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
#include "json/json.h"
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

// The canonical JSON of a record (written through its WriteJSON) or of a
// generic json::Value: members sorted by byte order at every depth, no
// insignificant whitespace, the fixed escapes, no final line feed.
template <class T>
errors::Result<std::string> CanonicalizeJSON(const T& value) {
  return json::Canonical(value);
}

// Pure Ed25519 over message with the 64-byte key (seed || public key); the
// signature as padded standard base64 (88 characters).
errors::Result<std::string> SignEd25519(std::span<const uint8_t> message,
                                        std::span<const uint8_t, 64> key);

// Hedged ML-DSA-44 over message with the packed 2560-byte private key; the
// signature as padded standard base64 (3228 characters).
errors::Result<std::string> SignMLDSA44(std::span<const uint8_t> message,
                                        std::span<const uint8_t> privateKey);

// A packed ML-DSA-44 private key prepared once for many signatures; fails
// with the error SignMLDSA44 would give for that key.
errors::Result<std::shared_ptr<const mldsa::SigningKey>> PrepareMLDSA44(
    std::span<const uint8_t> privateKey);

// SignMLDSA44 with a prepared key.
errors::Result<std::string> SignMLDSA44(std::span<const uint8_t> message,
                                        const mldsa::SigningKey& key);

// Ed25519 signature over the canonical JSON of value.
template <class T>
errors::Result<std::string> SignJSON(const T& value, std::span<const uint8_t, 64> key) {
  auto canonical = CanonicalizeJSON(value);
  if (!canonical) return errors::Fail(canonical.error());
  return SignEd25519(
      std::span(reinterpret_cast<const uint8_t*>(canonical->data()), canonical->size()), key);
}

// ML-DSA-44 signature over the canonical JSON of value.
template <class T>
errors::Result<std::string> SignJSONPQ(const T& value, std::span<const uint8_t> privateKey) {
  auto canonical = CanonicalizeJSON(value);
  if (!canonical) return errors::Fail(canonical.error());
  return SignMLDSA44(
      std::span(reinterpret_cast<const uint8_t*>(canonical->data()), canonical->size()),
      privateKey);
}

// The public key that belongs to a packed ML-DSA-44 private key, recomputed
// from its secret vectors and checked against the key's own public-key hash
// (tr). Fails for a key of the wrong length or one that does not decode.
errors::Result<std::vector<uint8_t>> MLDSA44PublicKey(std::span<const uint8_t> privateKey);

// SHA-256 of a file's content as 64 lower-case hex digits, streamed in
// large chunks so memory does not grow with the file.
errors::Result<std::string> HashFile(const std::string& path);

}  // namespace sealwick::crypto
