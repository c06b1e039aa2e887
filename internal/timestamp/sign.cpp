// SPDX-License-Identifier: Apache-2.0
// The imprint that binds a token to the manifest signature it stamps, and
// the nonce of a request.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include "encoding/base64.h"
#include "encoding/hex.h"
#include "timestamp/internal.h"
#include "timestamp/timestamp.h"
#include "vrfy/canonical.h"

namespace sealwick::timestamp {

// exchange sends this digest and checkToken computes it again from the same value, so a change of
// form here affects both the request and the check.
errors::Result<std::string> ImprintOf(std::string_view value) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int len = 0;
  if (EVP_Digest(value.data(), value.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != 32)
    return errors::Fail(errors::Plain("SHA-256 failed"));
  // The buffer has room for the largest digest OpenSSL knows; only the first len bytes were
  // written, so only they are encoded.
  return encoding::HexEncode(std::span<const uint8_t>(digest.data(), len));
}

errors::Result<std::string> newNonce() {
  std::array<unsigned char, 16> raw;
  // raw is uninitialised until RAND_bytes returns 1, so on failure nothing is encoded.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    return errors::Fail(errors::Errorf("tsa: nonce: %w", errors::Plain("random source failed")));
  return encoding::Base64Encode(raw);
}

errors::Result<std::string> SignToken(const Token& content, std::span<const uint8_t, 64> key) {
  return vrfy::SignJSON(content, key);
}

errors::Result<TimestampProof> IssueToken(const Token& content, std::string_view verificationMethod,
                                          const crypto::Ed25519Key& key) {
  // Only content is signed; the type, verification method and proof purpose are added around it
  // afterwards.
  auto sig = vrfy::SignJSON(content, key);
  if (!sig) return errors::Fail(sig.error());
  // Values are matched by position and are mostly strings, so a swapped pair could go unnoticed by
  // the compiler.
  return TimestampProof{std::string(kTokenType), content.Time,
                        content.Nonce,           content.MessageImprint,
                        content.HashAlgorithm,   std::string(verificationMethod),
                        "assertionMethod",       std::move(*sig)};
}

}  // namespace sealwick::timestamp
