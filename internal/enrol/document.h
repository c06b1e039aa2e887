// SPDX-License-Identifier: Apache-2.0
// The DID document a profile publishes: its keys as verification methods in
// the form every reader of the suite takes (publicKeyMultibase, base64url),
// the signing keys for assertion and authentication, the X25519 keys for
// key agreement, and retired keys in keyHistory with their validity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "didcore/document.h"
#include "enrol/keys.h"
#include "errors/errors.h"

namespace sealwick::enrol {

inline constexpr std::string_view kDIDContext = "https://www.w3.org/ns/did/v1";

// One public key of a document.
struct PublishedKey {
  KeyKind Kind = KeyKind::kEd25519;
  std::string Fragment;
  std::vector<uint8_t> Public;
  std::string Created;      // RFC 3339, or empty
  std::string Deactivated;  // keyHistory entries only
};

// The document of did with the current keys in the order given and the
// retired ones (method ids did#fragment; the history's order kept).
didcore::DIDDocument BuildDocument(const std::string& did, const std::vector<PublishedKey>& keys,
                                   const std::vector<didcore::VerificationMethod>& history = {});

// Its text as published: two-space indented, <>& escaped, a final line feed.
std::string DocumentText(const didcore::DIDDocument& doc);

// The local path of did's document under the home: did/<host and path as
// in the DID, "%3A" kept>/did.json. Fails for a DID that is not did:web.
errors::Result<std::string> DocumentFile(const std::string& home, std::string_view did);

// The verification method of a published key.
didcore::VerificationMethod MethodOf(const std::string& did, const PublishedKey& key);

}  // namespace sealwick::enrol
