// SPDX-License-Identifier: Apache-2.0
// The listing of a recipient's encryption keys, over documents made from the
// input: methods with ids drawn from a small set (relative, this DID's,
// another DID's, no "#"), some of them signature keys, and keyAgreement
// references to them, each possibly many times. Whenever a list comes back:
// never more keys than methods, never more than the cap, every key id once,
// each key the value of a method with its fragment that is no signature key.
// Duplicate method ids
// always fail; nothing else does but the cap. (A relative reference may name
// a method written under another DID: documents spell their own DID in more
// than one way, and the document lists that method itself.)
#include <set>
#include <string>

#include "encryptor/recipient.h"
#include "harness.h"

using namespace sealwick;

namespace {

constexpr std::string_view kDID = "did:web:acme.example";

std::string idFor(uint8_t b) {
  return "k" + std::to_string(b % 80);
}

std::string spell(uint8_t form, const std::string& frag) {
  switch (form % 4) {
    case 0:
      return "#" + frag;
    case 1:
      return std::string(kDID) + "#" + frag;
    case 2:
      return "did:web:evil.example#" + frag;
    default:
      return frag;
  }
}

constexpr std::string_view kTypes[] = {"",
                                       "X25519KeyAgreementKey2019",
                                       "X25519KeyAgreementKey2020",
                                       "Multikey",
                                       "Ed25519VerificationKey2020",
                                       "Ed25519VerificationKey2018",
                                       "EcdsaSecp256k1VerificationKey2019"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  didcore::DIDDocument doc;
  doc.ID = std::string(kDID);
  const size_t methods = in.Byte();
  doc.VerificationMethod.emplace();
  std::set<std::string> absolute;
  bool duplicate = false;
  for (size_t i = 0; i < methods; ++i) {
    const uint8_t b = in.Byte();
    didcore::VerificationMethod vm;
    vm.ID = spell(in.Byte(), idFor(b));
    vm.Type = std::string(kTypes[in.Byte() % std::size(kTypes)]);
    vm.PublicKeyMultibase = in.Byte() == 0xff ? "" : "z" + std::to_string(i);
    const std::string abs = vm.ID.starts_with('#') ? doc.ID + vm.ID : vm.ID;
    duplicate = duplicate || !absolute.insert(abs).second;
    doc.VerificationMethod->push_back(std::move(vm));
  }
  // References: each one repeated as often as the next byte says.
  doc.KeyAgreement.emplace();
  while (!in.Empty()) {
    const std::string ref = spell(in.Byte(), idFor(in.Byte()));
    const size_t times = 1 + in.Byte() % 16;
    for (size_t t = 0; t < times; ++t) doc.KeyAgreement->push_back(ref);
  }

  auto keys = encryptor::ListEncryptionKeys(doc);
  if (duplicate) {
    fuzz::Check(!keys.has_value(), "duplicate method ids accepted");
    return 0;
  }
  if (!keys) {
    fuzz::Check(errors::Text(keys.error()).find("more than") != std::string::npos,
                "refused for another reason than the cap");
    return 0;
  }
  fuzz::Check(keys->size() <= doc.VerificationMethod->size(), "more keys than methods");
  fuzz::Check(keys->size() <= encryptor::kMaxRecipientKeys, "more keys than the cap");
  std::set<std::string> ids;
  for (const encryptor::RecipientKey& k : *keys) {
    fuzz::Check(ids.insert(k.KeyID).second, "a key listed twice");
    bool found = false;
    for (const didcore::VerificationMethod& vm : *doc.VerificationMethod) {
      if (vm.PublicKeyMultibase != k.KeyValue) continue;
      found = true;
      fuzz::Check(didcore::Fragment("#" + vm.ID) == k.KeyID, "key under another method's id");
      fuzz::Check(!encryptor::IsSignatureKeyType(vm.Type), "a signature key offered");
    }
    fuzz::Check(found, "a key no method has");
  }
  return 0;
}
