// SPDX-License-Identifier: Apache-2.0
// Key material made with OpenSSL at run time: PEM files of the kinds the
// key loaders meet (Ed25519, X25519, RSA, EC, encrypted PKCS #8). The
// functions that return plain values are for tests and throw
// std::runtime_error when OpenSSL fails; the two that return results are
// for tools.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "crypto/sign.h"
#include "errors/errors.h"

namespace sealwick::testkit {

// A fresh Ed25519 key in the 64-byte signing form (seed, then public key).
errors::Result<crypto::Ed25519PrivateKey> NewEd25519Key();
// Its PKCS #8 "PRIVATE KEY" PEM text.
errors::Result<std::string> Ed25519PrivatePEM(const crypto::Ed25519PrivateKey& key);

enum class KeyKind { Ed25519, X25519, RSA, EC };

// A fresh private key of that kind as a PKCS #8 "PRIVATE KEY" PEM text.
std::string PrivateKeyPEM(KeyKind kind);
// Its public key as a "PUBLIC KEY" (SubjectPublicKeyInfo) PEM text.
std::string PublicKeyPEM(const std::string& privatePEM);
// The private key as an "ENCRYPTED PRIVATE KEY" block under a password.
std::string EncryptedPrivateKeyPEM(const std::string& privatePEM, const std::string& password);

// An Ed25519 key from a fixed seed: the PEM text and the raw public key.
std::string Ed25519PEMFromSeed(const std::array<uint8_t, 32>& seed);
std::array<uint8_t, 32> Ed25519PublicFromPEM(const std::string& privatePEM);
std::array<uint8_t, 32> X25519PublicFromPEM(const std::string& privatePEM);
// The 64-byte signing form (seed || public key) of the key a seed gives.
std::array<uint8_t, 64> Ed25519KeyFromSeed(const std::array<uint8_t, 32>& seed);

}  // namespace sealwick::testkit
