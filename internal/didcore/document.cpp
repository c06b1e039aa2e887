// SPDX-License-Identifier: Apache-2.0
// DID documents to and from JSON through the records' descriptions. The
// Reader already refuses a member of the wrong JSON type, so the strict
// shapes follow from declaring each field with its one type.
#include "didcore/document.h"

namespace sealwick::didcore {

errors::Result<DIDDocument> ParseDIDDocument(std::string_view text) {
  return json::Decode<DIDDocument>(text);
}

std::string EncodeDIDDocument(const DIDDocument& doc) {
  return json::Encode(doc, json::kCompactHTML);
}

std::string Fragment(std::string_view id) {
  const size_t hash = id.rfind('#');
  return hash == std::string_view::npos ? std::string() : std::string(id.substr(hash + 1));
}

}  // namespace sealwick::didcore
