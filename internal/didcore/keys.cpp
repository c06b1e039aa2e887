// SPDX-License-Identifier: Apache-2.0
// Key extraction from verification methods.
#include "didcore/keys.h"

#include <algorithm>

#include "encoding/multibase.h"
#include "encoding/multikey.h"

namespace sealwick::didcore {

// A non-empty publicKeyMultibase settles the result alone: if it fails to decode, the error is
// returned and publicKeyJwk is not tried.
errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKeyFromVM(
    const VerificationMethod& method) {
  if (method.PublicKeyMultibase.empty()) {
    if (method.PublicKeyJwk) {
      const PublicKeyJWK& jwk = *method.PublicKeyJwk;
      auto key = encoding::JWKDecode(jwk.Kty, jwk.Crv, jwk.X, encoding::KeyType::Ed25519);
      if (!key) return errors::Fail(errors::Wrap(key.error(), "failed to decode publicKeyJwk"));
      return key;
    }
    return errors::Fail(errors::New("verification method has no publicKeyMultibase"));
  }
  auto raw = encoding::MultibaseDecode(method.PublicKeyMultibase);
  // Size matters as well as decoding: a Multikey is itself valid multibase, but its two-byte key
  // type prefix makes 34 bytes out of a 32-byte key, so it lands here.
  if (!raw || raw->size() != 32) {
    // Not our raw form: a Multikey of an Ed25519 key gives the key; else the
    // error of our form stands.
    auto multikey = encoding::MultikeyDecode(method.PublicKeyMultibase, encoding::KeyType::Ed25519);
    if (multikey) return multikey;
    // A well-formed key of the wrong type reports the Multikey error, which says more than the
    // byte count below would.
    if (encoding::MultikeyDecode(method.PublicKeyMultibase, encoding::KeyType::X25519)) {
      return errors::Fail(errors::Wrap(multikey.error(), "failed to decode multibase key"));
    }
  }
  if (!raw) return errors::Fail(errors::Wrap(raw.error(), "failed to decode multibase key"));
  if (raw->size() != 32) {
    return errors::Fail(errors::Newf("Ed25519 key is %d bytes, expected %d", raw->size(), 32));
  }
  std::array<uint8_t, 32> key;
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKey(const DIDDocument& doc,
                                                                std::string_view fragment) {
  if (doc.VerificationMethod) {
    for (const VerificationMethod& vm : *doc.VerificationMethod) {
      // The first match decides: if its key cannot be read, that error is returned and a later
      // entry with the same fragment is not tried.
      if (Fragment(vm.ID) == fragment) return ExtractEd25519PublicKeyFromVM(vm);
    }
  }
  return errors::Fail(errors::Newf("Ed25519 key '%s' not found in DID document", fragment));
}

bool References(const DIDDocument& doc, const std::optional<std::vector<std::string>>& refs,
                std::string_view fragment) {
  if (!refs) return false;
  for (std::string_view ref : *refs) {
    const size_t hash = ref.rfind('#');
    if (hash == std::string_view::npos) {
      if (ref == fragment) return true;
      continue;
    }
    // With "#k" hash is 0 and the DID comparison is skipped; with "did:web:a.example#k" the 17
    // characters before the "#" must equal doc.ID exactly.
    if (hash > 0 && ref.substr(0, hash) != doc.ID) continue;
    if (ref.substr(hash + 1) == fragment) return true;
  }
  return false;
}

}  // namespace sealwick::didcore
