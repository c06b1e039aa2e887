// SPDX-License-Identifier: Apache-2.0
// The inverse of sealwick-encrypt, for checking what it wrote: opening an
// .enc envelope with the recipient's X25519 private key, and taking a bundle
// apart into file name, file bytes and signature. Written only against
// OpenSSL and a plain JSON parser, independently of the library's own code:
// HKDF is computed from HMAC by hand, Base64 is decoded by OpenSSL. No test
// framework either, so a development tool can link it too. Failures come back
// as a reason text.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sealwick::testkit {

struct X25519KeyPair {
  std::array<uint8_t, 32> PrivateKey{};
  std::array<uint8_t, 32> PublicKey{};
};

// A fresh key pair from OpenSSL.
X25519KeyPair NewX25519KeyPair();
// The key pair of a PKCS #8 "PRIVATE KEY" PEM text; nullopt when it is not X25519.
std::optional<X25519KeyPair> X25519KeyPairFromPEM(const std::string& privatePEM);
// The PEM texts of a raw key pair.
std::string X25519PrivatePEM(const X25519KeyPair& pair);
std::string X25519PublicPEM(const X25519KeyPair& pair);

// The plaintext of an envelope (ephemeral key, nonce, ciphertext, tag), or
// nullopt with the reason in *why.
std::optional<std::string> OpenEnvelope(std::string_view envelope,
                                        const std::array<uint8_t, 32>& privateKey,
                                        std::string* why = nullptr);

// The AES-256 key an envelope's content is sealed under: HKDF-SHA256 over
// the X25519 shared secret, the ephemeral public key as salt.
std::optional<std::array<uint8_t, 32>> EnvelopeKey(std::string_view envelope,
                                                   const std::array<uint8_t, 32>& privateKey);

struct OpenedBundle {
  std::string Filename;
  std::string Content;  // the file's bytes, decoded
  // The "signature" member as parsed; nullopt when the bundle has none.
  std::optional<nlohmann::json> Signature;
};

// A sidecar nests four levels deep; a bundle nesting far deeper is refused.
inline constexpr int kMaxBundleDepth = 64;

// Reads a bundle strictly: one JSON object with "document" (exactly
// "filename" and "content", both strings, content in padded standard
// Base64) and optionally "signature" (an object); nothing else.
std::optional<OpenedBundle> OpenBundle(std::string_view bundle, std::string* why = nullptr);

}  // namespace sealwick::testkit
