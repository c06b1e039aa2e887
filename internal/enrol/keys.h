// SPDX-License-Identifier: Apache-2.0
// Making the keys of a profile: an Ed25519 signing key, an X25519
// encryption key and, on request, an ML-DSA-44 key, each as the content of
// its key file (plain, or protected by a passphrase) with its public half
// for the DID document. The enrolment program and the test network make
// their keys here, so every key file the suite meets has one shape.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "pemio/protect.h"

namespace sealwick::enrol {

enum class KeyKind { kEd25519, kX25519, kMLDSA44 };

// The verification-method type our documents give each kind.
std::string_view MethodType(KeyKind kind);
// "Ed25519", "X25519", "ML-DSA-44".
std::string_view KindName(KeyKind kind);

// A key as its file holds it and its public half.
struct NewKey {
  KeyKind Kind = KeyKind::kEd25519;
  pemio::SecretBytes File;  // the key file's whole content
  std::vector<uint8_t> Public;
  bool Protected = false;
};

// A fresh key of that kind. An empty passphrase writes the plain forms
// (PKCS #8 PEM; the raw ML-DSA-44 key), any other protects the file.
errors::Result<NewKey> Generate(KeyKind kind, std::string_view passphrase);

// The same private key in a file for another passphrase (empty: plain).
errors::Result<NewKey> Reencode(KeyKind kind, std::span<const uint8_t> privateKey,
                                std::string_view passphrase);

// The private key a key file holds, in the form the signer and the opener
// take (the 64-byte Ed25519 form, 32 X25519 bytes, the 2,560-byte ML-DSA-44
// key), and its public half.
struct LoadedKey {
  pemio::SecretBytes Private;
  std::vector<uint8_t> Public;
};
errors::Result<LoadedKey> Load(KeyKind kind, const std::string& path,
                               const pemio::PassphraseSource* passphrase);

// The key file's conventional name under keys/<profile>/ for a fragment.
std::string KeyFileName(KeyKind kind, std::string_view fragment, bool isProtected);

}  // namespace sealwick::enrol

namespace sealwick::enrol {

// A key file explains itself, as in age's identity files: comment lines
// above the PEM block give when the key was made and its public half, so
// the public key never needs the passphrase. PEM readers skip text before
// the block. The raw ML-DSA-44 file has no room for them.
struct KeyFileHeader {
  std::string Created;
  std::string PublicMultibase;
};
// The file's whole text: the header lines, then the key.
pemio::SecretBytes KeyFileText(const NewKey& key, std::string_view created);
// The header of a key file; empty fields when it has none.
KeyFileHeader ReadKeyFileHeader(const std::string& path);

// A short fingerprint of a public key: "SHA256:" and the base64url digest.
std::string Fingerprint(std::span<const uint8_t> publicKey);

}  // namespace sealwick::enrol
