// SPDX-License-Identifier: Apache-2.0
// Signing records rather than bytes. Signatures are never made over file
// bytes as written but over the canonical JSON of a record (sorted keys,
// compact, fixed escapes), so any writer that produces the same values
// produces the same signed bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "crypto/sign.h"
#include "errors/errors.h"
#include "json/json.h"

namespace sealwick::vrfy {

// The canonical JSON of a record (written through its WriteJSON) or of a
// generic json::Value: members sorted by byte order at every depth, no
// insignificant whitespace, the fixed escapes, no final line feed.
template <class T>
errors::Result<std::string> CanonicalizeJSON(const T& value) {
  return json::Canonical(value);
}

// The bytes a signature over canonical JSON covers.
inline std::span<const uint8_t> BytesOf(const std::string& text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Ed25519 signature over the canonical JSON of value.
template <class T>
errors::Result<std::string> SignJSON(const T& value, std::span<const uint8_t, 64> key) {
  auto canonical = CanonicalizeJSON(value);
  if (!canonical) return errors::Fail(canonical.error());
  return crypto::SignEd25519(BytesOf(*canonical), key);
}

// The same with a prepared key.
template <class T>
errors::Result<std::string> SignJSON(const T& value, const crypto::Ed25519Key& key) {
  auto canonical = CanonicalizeJSON(value);
  if (!canonical) return errors::Fail(canonical.error());
  return key.Sign(BytesOf(*canonical));
}

// ML-DSA-44 signature over the canonical JSON of value.
template <class T>
errors::Result<std::string> SignJSONPQ(const T& value, std::span<const uint8_t> privateKey) {
  auto canonical = CanonicalizeJSON(value);
  if (!canonical) return errors::Fail(canonical.error());
  return crypto::SignMLDSA44(BytesOf(*canonical), privateKey);
}

}  // namespace sealwick::vrfy
