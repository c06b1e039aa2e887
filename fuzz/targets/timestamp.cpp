// SPDX-License-Identifier: Apache-2.0
// An authority's answer to a timestamp request, through the checks every
// token must pass (type, nonce, imprint, algorithm, signer, signature by a
// key the authority's DID document lists as valid at the token's time).
//
// The input is the answer's body. Since a fuzzer cannot guess a nonce, a
// digest or a signature, "@NONCE@" and "@IMPRINT@" in it are replaced by the
// request's, and "@SIGN@" by the authority's signature over the token's
// fields as they read. An accepted token must then be one that passes each
// check on its own, that fails for another nonce or another value, and that
// still verifies after a trip through a sidecar.
#include "timestamp/timestamp.h"

#include "didcore/document.h"
#include "encoding/multibase.h"
#include "harness.h"
#include "text/rfc3339.h"
#include "vrfy/canonical.h"
#include "vrfy/document.h"

using namespace sealwick;

namespace {

constexpr std::string_view kDID = "did:web:tsa.fuzz.example";
constexpr std::string_view kNonce = "bm9uY2Utb2YtdGhlLXJlcXVlc3Q";
constexpr std::string_view kValue = "z3VLcW1hbmlmZXN0LXByb29mLXZhbHVl";

const crypto::Ed25519PrivateKey& authorityKey() {
  static const crypto::Ed25519PrivateKey key = fuzz::FixedEd25519Key(0x42);
  return key;
}

// The current key since 2025, and the same key retired in its 2020-2025 window.
const didcore::DIDDocument& authorityDocument() {
  static const didcore::DIDDocument doc = [] {
    const std::string key = encoding::MultibaseEncode(authorityKey().Public());
    const std::string did(kDID);
    didcore::DIDDocument d;
    d.ID = did;
    d.VerificationMethod = {
        {did + "#key-2", "Ed25519VerificationKey2020", did, key, "2025-01-01T00:00:00Z", ""}};
    d.KeyHistory = {{did + "#key-1", "Ed25519VerificationKey2020", did, key, "2020-01-01T00:00:00Z",
                     "2025-01-01T00:00:00Z"}};
    return d;
  }();
  return doc;
}

errors::Result<didcore::DIDDocument> resolve(const std::string& did) {
  if (did == kDID) return authorityDocument();
  return errors::Fail(errors::New("no such DID"));
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string answer(std::string_view input) {
  std::string body(input);
  replaceAll(body, "@NONCE@", kNonce);
  replaceAll(body, "@IMPRINT@", timestamp::ImprintOf(kValue).value());
  if (body.find("@SIGN@") == std::string::npos) return body;
  auto token = json::Decode<timestamp::TimestampProof>(body);
  if (!token) return body;
  auto sig = vrfy::SignJSON(
      timestamp::Token{token->MessageImprint, token->HashAlgorithm, token->Time, token->Nonce},
      authorityKey().bytes);
  if (sig) replaceAll(body, "@SIGN@", *sig);
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body = answer(fuzz::AsText(data, size));
  (void)timestamp::errorText(body);

  const didcore::DIDResolver resolver = resolve;
  auto token = timestamp::checkToken(body, kNonce, kValue, kDID, &resolver);
  if (!token) {
    fuzz::Check(errors::Text(token.error()).starts_with("tsa: "), "error without its prefix");
    return 0;
  }
  fuzz::CheckEqual(token->Type, timestamp::kTokenType, "token type");
  fuzz::CheckEqual(token->Nonce, kNonce, "token nonce");
  fuzz::CheckEqual(token->HashAlgorithm, timestamp::kHashAlgorithm, "hash algorithm");
  fuzz::CheckEqual(timestamp::tsaDID(token->VerificationMethod), kDID, "signer");
  auto at = text::ParseRFC3339(token->Time);
  fuzz::Check(at && *at >= *text::ParseRFC3339("2020-01-01T00:00:00Z"),
              "token accepted for a time no key was valid at: " + token->Time);

  fuzz::Check(!timestamp::checkToken(body, "b3RoZXItbm9uY2U", kValue, kDID, &resolver),
              "token accepted for another request's nonce");
  fuzz::Check(!timestamp::checkToken(body, kNonce, "another value", kDID, &resolver),
              "token accepted for another value");
  fuzz::Check(!timestamp::checkToken(body, kNonce, kValue, "did:web:other.example", &resolver),
              "token accepted for another authority");

  vrfy::VrfyDocument doc;
  doc.TimestampProofs.push_back(*token);
  auto stored = vrfy::Parse(fuzz::WriteScratch(vrfy::Encode(doc)));
  fuzz::Check(stored && stored->TimestampProofs.size() == 1, "token lost in the sidecar");
  auto verified = timestamp::VerifyTimestamp(stored->TimestampProofs[0], kValue, resolver);
  if (!verified) fuzz::Fail("stored token no longer verifies", errors::Text(verified.error()));
  fuzz::Check(*verified == *at, "stored token's time changed");
  return 0;
}
