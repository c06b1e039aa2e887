// SPDX-License-Identifier: Apache-2.0
// Private keys protected at rest: PKCS #8 "ENCRYPTED PRIVATE KEY" blocks
// under a passphrase (PBES2, scrypt, AES-256-CBC), and the PKCS #8 form of
// an ML-DSA-44 key, whose plain file is the raw 2,560-byte key.
//
// Both directions are ours rather than OpenSSL's PKCS #8 calls: OpenSSL 3.0
// caps scrypt at 32 MiB, just below what N = 2^15, r = 8 needs, so it can
// neither write nor read keys at the cost we want. Keys under PBKDF2 (what
// `openssl pkcs8 -topk8` writes by default) are still read through OpenSSL.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace sealwick::pemio {

inline constexpr std::string_view kEncryptedBlock = "ENCRYPTED PRIVATE KEY";
inline constexpr std::string_view kPrivateBlock = "PRIVATE KEY";

// The scrypt cost of the keys we write: about 32 MiB and a tenth of a
// second per key file, paid once per key file and run.
inline constexpr uint64_t kScryptN = uint64_t{1} << 15;
inline constexpr uint64_t kScryptR = 8;
inline constexpr uint64_t kScryptP = 1;

// The standard object identifier of ML-DSA-44 keys.
inline constexpr std::string_view kMLDSA44OID = "2.16.840.1.101.3.4.3.17";
inline constexpr size_t kMLDSA44PrivateKeySize = 2560;

// Bytes that are wiped when they go: passphrases and decrypted keys.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::span<const uint8_t> Bytes() const { return bytes_; }
  std::string_view Text() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  bool Empty() const { return bytes_.empty(); }
  static SecretBytes FromText(std::string_view text) {
    return SecretBytes(std::vector<uint8_t>(text.begin(), text.end()));
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The error a wrong passphrase gives; errors::Is finds it under wrappers.
const errors::Error& ErrWrongPassphrase();

// The passphrase of an encrypted key file, asked for by the loaders.
// `attempt` counts from 1; a source that gives a passphrase for attempt n
// learns from attempt n+1 that it was wrong. It ends the asking with an
// error (no terminal and no file, too many tries).
using PassphraseSource =
    std::function<errors::Result<SecretBytes>(const std::string& path, int attempt)>;

// The PEM text of an ENCRYPTED PRIVATE KEY block holding privateKeyInfo
// (PKCS #8 DER) under passphrase.
errors::Result<std::string> EncryptPrivateKeyInfo(std::span<const uint8_t> privateKeyInfo,
                                                  std::string_view passphrase);

// The PKCS #8 DER inside an EncryptedPrivateKeyInfo (DER); wrong
// passphrase: ErrWrongPassphrase.
errors::Result<SecretBytes> DecryptPrivateKeyInfo(std::span<const uint8_t> encrypted,
                                                  std::string_view passphrase);

// PKCS #8 DER of an ML-DSA-44 key: its OID and the expanded key.
errors::Result<SecretBytes> MLDSA44PrivateKeyInfo(std::span<const uint8_t> expandedKey);
// The expanded key of such a PKCS #8 DER (the key as an OCTET STRING, or
// the bare bytes).
errors::Result<SecretBytes> MLDSA44FromPrivateKeyInfo(std::span<const uint8_t> privateKeyInfo);

// PKCS #8 DER of an OpenSSL key.
errors::Result<SecretBytes> PrivateKeyInfoOf(const EVP_PKEY* key);

// Whether a key file's bytes are an encrypted PEM key (the block the
// loaders ask a passphrase for).
bool IsEncryptedKeyFile(std::string_view content);

}  // namespace sealwick::pemio
