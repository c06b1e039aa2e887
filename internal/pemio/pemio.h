// SPDX-License-Identifier: Apache-2.0
// Key files on the user's disk: the profile's Ed25519 signing key and a
// recipient's own X25519 key (PKCS #8 in a PEM "PRIVATE KEY" block), a
// recipient's X25519 public key (PKIX in a "PUBLIC KEY" block) and the raw
// ML-DSA-44 private key file. Only the first
// PEM block of a file counts; text before it and blocks after it are ignored.
// Private keys may also be protected at rest (protect.h): given a passphrase
// source, the loaders open "ENCRYPTED PRIVATE KEY" blocks and the PKCS #8
// form of the ML-DSA-44 key; without one, an encrypted block is reported by
// its block type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/openssl.h"
#include "crypto/sign.h"
#include "errors/errors.h"
#include "pemio/protect.h"

namespace sealwick::pemio {

// Key files are a few kilobytes at most (an ML-DSA-44 key is 2,560 bytes);
// anything larger is not a key, and reading it whole would only cost memory.
inline constexpr size_t kMaxKeyFileSize = 64 << 10;

errors::Result<crypto::Ed25519PrivateKey> LoadEd25519PrivateKey(
    const std::string& path, const PassphraseSource* passphrase = nullptr);
errors::Result<std::array<uint8_t, 32>> LoadX25519PublicKey(const std::string& path);
// A recipient's own X25519 private key (PKCS #8), for opening envelopes.
errors::Result<std::array<uint8_t, 32>> LoadX25519PrivateKey(
    const std::string& path, const PassphraseSource* passphrase = nullptr);
// The file's bytes unchanged; length and content are checked by the signer.
// With a passphrase source, a PEM file (the PKCS #8 form, encrypted or not)
// gives the key it holds instead.
errors::Result<std::vector<uint8_t>> LoadPQPrivateKey(const std::string& path,
                                                      const PassphraseSource* passphrase = nullptr);

// The warning a private key file earns when group or others may read it,
// or nothing. Like ssh, such a key is worth a word, not a refusal: the user
// may have reasons, but should know.
std::optional<std::string> ReadableKeyWarning(const std::string& path);

// A PEM block: its type and its decoded content.
struct Block {
  std::string Type;
  std::vector<uint8_t> Bytes;
};

// Finds the first well-formed PEM block in text; false when there is none.
bool DecodeFirstBlock(std::string_view text, Block& out);

}  // namespace sealwick::pemio
