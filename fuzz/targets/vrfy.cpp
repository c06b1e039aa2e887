// SPDX-License-Identifier: Apache-2.0
// .vrfy sidecars. Two halves: any text that reads as a document is written
// and read back as the same document, and its manifest and timestamps can be
// worked with; and a document signed here over the input's field values
// (file names and reasons are outside input too) reads back with proofs
// that verify, as a verifier on another machine would read it.
#include "crypto/verify.h"
#include "harness.h"
#include "timestamp/timestamp.h"
#include "vrfy/canonical.h"
#include "vrfy/document.h"

using namespace sealwick;

namespace {

void readBack(std::string_view text) {
  auto doc = vrfy::Parse(fuzz::WriteScratch(text));
  if (!doc) return;
  const std::string written = vrfy::Encode(*doc);
  auto again = vrfy::Parse(fuzz::WriteScratch(written));
  if (!again) fuzz::Fail("written sidecar does not parse", errors::Text(again.error()));
  fuzz::CheckEqual(vrfy::Encode(*again), written, "sidecar written twice");

  fuzz::Check(vrfy::CanonicalizeJSON(vrfy::ManifestOf(*doc)).has_value(), "manifest canonical");
  std::vector<const vrfy::TimestampProof*> tokens;
  for (const auto& t : doc->TimestampProofs) tokens.push_back(&t);
  timestamp::SortByTime(tokens);
  fuzz::Check(tokens.size() == doc->TimestampProofs.size(), "tokens lost in sorting");
  if (auto spread = timestamp::Spread(tokens)) {
    fuzz::Check(spread->Spread.count() >= 0 && spread->Earliest && spread->Latest, "spread");
  }
}

void signedRoundTrip(std::string_view text) {
  static const crypto::Ed25519PrivateKey key = fuzz::FixedEd25519Key(7);
  std::vector<std::string> f = fuzz::Split(text, '\0');
  f.resize(10);
  vrfy::CreateParams p;
  p.DID = "did:web:" + f[0];
  p.KeyID = f[1];
  p.PrivateKey = key;
  p.DocumentHash = std::string(64, 'a');
  p.FileName = f[2];
  p.FileSize = static_cast<int64_t>(f[3].size()) << 40;
  p.MimeType = f[4];
  p.Timestamp = f[5];
  p.Reason = f[6];
  p.Location = f[7];
  p.SourceEmail = f[8];
  p.Subject = f[9];
  auto doc = vrfy::Create(p);
  if (!doc) fuzz::Fail("signing failed", errors::Text(doc.error()));

  auto read = vrfy::Parse(fuzz::WriteScratch(vrfy::Encode(*doc)));
  if (!read) fuzz::Fail("signed sidecar does not parse", errors::Text(read.error()));
  auto payload = vrfy::CanonicalizeJSON(read->Payload);
  auto manifest = vrfy::CanonicalizeJSON(vrfy::ManifestOf(*read));
  fuzz::Check(payload && manifest, "read-back document has no canonical form");
  fuzz::Check(crypto::VerifyEd25519(vrfy::BytesOf(*payload), read->Proof.ProofValue, key.Public()),
              "payload proof does not verify after reading back");
  fuzz::Check(
      crypto::VerifyEd25519(vrfy::BytesOf(*manifest), read->ManifestProof.ProofValue, key.Public()),
      "manifest proof does not verify after reading back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  readBack(text);
  signedRoundTrip(text);
  return 0;
}
