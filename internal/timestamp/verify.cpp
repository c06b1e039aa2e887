// SPDX-License-Identifier: Apache-2.0
// Proof that a token was signed by a key the authority's own DID document
// lists as valid at the token's time, over the value that was stamped.
#include "crypto/verify.h"

#include "didcore/history.h"
#include "didcore/keys.h"
#include "text/strings.h"
#include "timestamp/internal.h"
#include "timestamp/timestamp.h"
#include "vrfy/canonical.h"

namespace sealwick::timestamp {

// Checks a token in two stages. VerifyTimestamp compares algorithm and imprint first, so a token
// over another value is turned down before the resolver is called, then passes the resolved
// document to VerifyTokenSignature. That stage can also be called alone with a document at hand,
// so it splits the key reference again itself. The time is returned only after the signature over
// it has held.
std::string ResolveError::Error() const {
  return "failed to resolve TSA DID " + DID + ": " + (Err ? Err->Error() : std::string());
}

// Splits at the last "#": "D#tsa-1" gives "D" and "tsa-1". Without a "#" both parts are empty,
// which the callers report as an invalid reference.
std::pair<std::string, std::string> splitVM(std::string_view vm) {
  size_t hash = vm.rfind('#');
  if (hash == std::string_view::npos) return {};
  return {std::string(vm.substr(0, hash)), std::string(vm.substr(hash + 1))};
}

errors::Result<text::Instant> VerifyTimestamp(const TimestampProof& token, std::string_view value,
                                              const DIDResolver& resolver) {
  if (token.HashAlgorithm != kHashAlgorithm)
    return errors::Fail(
        errors::Newf("unsupported timestamp hash algorithm %q", token.HashAlgorithm));
  auto imprint = ImprintOf(value);
  if (!imprint) return errors::Fail(imprint.error());
  // ImprintOf gives lower-case hex; a token that writes the same digest in upper case still
  // matches.
  if (!text::EqualFoldASCII(*imprint, token.MessageImprint))
    return errors::Fail(
        errors::New("timestamp message imprint does not match the manifest signature"));
  auto [did, fragment] = splitVM(token.VerificationMethod);
  if (did.empty() || fragment.empty())
    return errors::Fail(
        errors::Newf("invalid TSA verificationMethod %q", token.VerificationMethod));
  auto doc = resolver(did);
  if (!doc) return errors::Fail(std::make_shared<ResolveError>(did, doc.error()));
  return VerifyTokenSignature(token, *doc);
}

errors::Result<text::Instant> VerifyTokenSignature(const TimestampProof& token,
                                                   const didcore::DIDDocument& doc) {
  auto [did, fragment] = splitVM(token.VerificationMethod);
  if (did.empty() || fragment.empty())
    return errors::Fail(
        errors::Newf("invalid TSA verificationMethod %q", token.VerificationMethod));
  // The key is chosen by the token's own time, not the present one, so a token can outlive the key
  // that signed it.
  const didcore::VerificationMethod* vm = didcore::FindKeyForTimestamp(doc, fragment, token.Time);
  if (vm == nullptr)
    return errors::Fail(errors::Newf("TSA key %q not valid at %s", fragment, token.Time));
  auto key = didcore::ExtractEd25519PublicKeyFromVM(*vm);
  if (!key) return errors::Fail(errors::Wrap(key.error(), "failed to extract TSA public key"));
  // Rebuilds the signed content from the token's strings as they stand. Reformatting the time or
  // changing the case of the imprint would change the canonical bytes and break the signature.
  Token signedContent{token.MessageImprint, token.HashAlgorithm, token.Time, token.Nonce};
  auto canonical = vrfy::CanonicalizeJSON(signedContent);
  if (!canonical)
    return errors::Fail(errors::Wrap(canonical.error(), "failed to canonicalize timestamp token"));
  if (!crypto::VerifyEd25519(vrfy::BytesOf(*canonical), token.ProofValue, *key))
    return errors::Fail(errors::New("TSA signature verification failed"));
  auto at = text::ParseRFC3339(token.Time);
  if (!at) return errors::Fail(errors::Wrap(at.error(), "invalid timestamp time"));
  return *at;
}

}  // namespace sealwick::timestamp
