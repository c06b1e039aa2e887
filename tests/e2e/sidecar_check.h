// SPDX-License-Identifier: Apache-2.0
// Whether a sidecar left on disk is whole and belongs to its file: parsed
// by the library, its digest and size those of the file as it is now, both
// Ed25519 proofs valid under the signer's key and, with a resolver, every
// trusted timestamp valid under its authority's document. For the fault
// and soak tests, which ask only "intact or not"; the independent check of
// every member is the end-to-end test's.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "crypto/verify.h"
#include "support/process.h"
#include "timestamp/timestamp.h"
#include "vrfy/canonical.h"
#include "vrfy/document.h"

namespace sealwick::signer::test {

// Empty when the sidecar of file is intact; else what is wrong with it.
inline std::string SidecarProblem(const std::filesystem::path& file,
                                  const std::array<uint8_t, 32>& signerKey,
                                  const timestamp::DIDResolver* resolver = nullptr) {
  auto doc = vrfy::Parse(file.string() + ".vrfy");
  if (!doc) return errors::Text(doc.error());
  const std::string content = testkit::ReadFile(file);
  if (doc->Payload.DocumentHash != timestamp::ImprintOf(content).value() ||
      doc->Payload.FileSize != static_cast<int64_t>(content.size()))
    return "digest or size is not the file's";
  auto payload = vrfy::CanonicalizeJSON(doc->Payload);
  if (!payload || !crypto::VerifyEd25519(vrfy::BytesOf(*payload), doc->Proof.ProofValue, signerKey))
    return "payload proof does not verify";
  auto manifest = vrfy::CanonicalizeJSON(vrfy::ManifestOf(*doc));
  if (!manifest ||
      !crypto::VerifyEd25519(vrfy::BytesOf(*manifest), doc->ManifestProof.ProofValue, signerKey))
    return "manifest proof does not verify";
  if (resolver != nullptr) {
    for (const vrfy::TimestampProof& token : doc->TimestampProofs) {
      auto ok = timestamp::VerifyTimestamp(token, doc->ManifestProof.ProofValue, *resolver);
      if (!ok) return "timestamp: " + errors::Text(ok.error());
    }
  }
  return "";
}

}  // namespace sealwick::signer::test
