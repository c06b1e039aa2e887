// Key material for tests, made with OpenSSL at run time: PEM files of the
// kinds the key loaders meet (Ed25519, X25519, RSA, EC, encrypted PKCS #8).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sealwick::testing {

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

}  // namespace sealwick::testing
