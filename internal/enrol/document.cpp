// SPDX-License-Identifier: Apache-2.0
#include "enrol/document.h"

#include "didcore/resolve.h"
#include "encoding/multibase.h"
#include "fileio/fileio.h"
#include "json/json.h"

namespace sealwick::enrol {

// Turns a profile's published keys into a DID document, its text and its place on disk.
// BuildDocument runs MethodOf over the keys, then lists the method ids under the uses that suit
// each key's kind; both join did, "#" and fragment alike, so a reference matches its method.
didcore::VerificationMethod MethodOf(const std::string& did, const PublishedKey& key) {
  didcore::VerificationMethod m;
  m.ID = did + "#" + key.Fragment;
  m.Type = std::string(MethodType(key.Kind));
  m.Controller = did;
  m.PublicKeyMultibase = encoding::MultibaseEncode(key.Public);
  m.Created = key.Created;
  m.Deactivated = key.Deactivated;
  return m;
}

didcore::DIDDocument BuildDocument(const std::string& did, const std::vector<PublishedKey>& keys,
                                   const std::vector<didcore::VerificationMethod>& history) {
  didcore::DIDDocument doc;
  doc.Context = std::vector<std::string>{std::string(kDIDContext)};
  doc.ID = did;
  // The four lists are created up front, so they exist, though empty, even when no key falls into
  // them.
  doc.VerificationMethod.emplace();
  doc.Authentication.emplace();
  doc.AssertionMethod.emplace();
  doc.KeyAgreement.emplace();
  for (const PublishedKey& k : keys) doc.VerificationMethod->push_back(MethodOf(did, k));
  for (const PublishedKey& k : keys) {
    // X25519 agrees on keys and cannot sign, so it is left to the loop below.
    if (k.Kind == KeyKind::kX25519) continue;
    doc.Authentication->push_back(did + "#" + k.Fragment);
    doc.AssertionMethod->push_back(did + "#" + k.Fragment);
  }
  for (const PublishedKey& k : keys)
    if (k.Kind == KeyKind::kX25519) doc.KeyAgreement->push_back(did + "#" + k.Fragment);
  if (!history.empty()) doc.KeyHistory = history;
  return doc;
}

std::string DocumentText(const didcore::DIDDocument& doc) {
  return json::Encode(doc, json::kIndentedHTML) + "\n";
}

errors::Result<std::string> DocumentFile(const std::string& home, std::string_view did) {
  // Must come first: the substr below drops eight characters unseen, and throws on a shorter text.
  if (auto url = didcore::DIDToURL(did); !url) return errors::Fail(url.error());
  std::string rel = "did";
  std::string_view rest = did.substr(std::string_view("did:web:").size());
  for (size_t start = 0;;) {
    const size_t colon = rest.find(':', start);
    // did:web:example.com:users:alice yields example.com, users and alice, so the file is
    // did/example.com/users/alice/did.json. A trailing colon yields an empty last segment, which
    // is refused.
    const std::string_view segment = rest.substr(start, colon - start);
    // A path segment names a directory under the home, never one above it.
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of("/\\") != std::string_view::npos)
      return errors::Fail(errors::Newf("invalid did:web path in %q", did));
    rel += "/" + std::string(segment);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return fileio::JoinPath(home, rel + "/did.json");
}

}  // namespace sealwick::enrol
