// Key extraction from verification methods.
#include "didcore/keys.h"

#include <algorithm>

#include "encoding/multibase.h"

namespace sealwick::didcore {

errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKeyFromVM(
    const VerificationMethod& method) {
  if (method.PublicKeyMultibase.empty()) {
    return errors::Fail(errors::New("verification method has no publicKeyMultibase"));
  }
  auto raw = encoding::MultibaseDecode(method.PublicKeyMultibase);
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
      if (Fragment(vm.ID) == fragment) return ExtractEd25519PublicKeyFromVM(vm);
    }
  }
  return errors::Fail(errors::Newf("Ed25519 key '%s' not found in DID document", fragment));
}

}  // namespace sealwick::didcore
