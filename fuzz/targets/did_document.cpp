// SPDX-License-Identifier: Apache-2.0
// DID documents as a did:web host serves them (and the snapshot cache keeps
// them). A document that parses is stored and read back as the same record;
// looking up its keys, for signatures at a time or for encryption, never
// fails in a way other than an error, and gives only keys it holds.
#include <array>

#include "didcore/document.h"
#include "didcore/history.h"
#include "didcore/keys.h"
#include "encoding/multibase.h"
#include "encryptor/recipient.h"
#include "harness.h"
#include "text/rfc3339.h"

using namespace sealwick;

namespace {

bool holds(const std::optional<std::vector<didcore::VerificationMethod>>& list,
           const didcore::VerificationMethod* vm) {
  return list && !list->empty() && vm >= list->data() && vm < list->data() + list->size();
}

void keysAt(const didcore::DIDDocument& doc, const std::string& fragment, const std::string& time) {
  const didcore::VerificationMethod* vm = didcore::FindKeyForTimestamp(doc, fragment, time);
  if (vm == nullptr) return;
  fuzz::Check(holds(doc.VerificationMethod, vm) || holds(doc.KeyHistory, vm),
              "key found outside the document");
  fuzz::CheckEqual(didcore::Fragment(vm->ID), fragment, "key found under another fragment");
  if (holds(doc.KeyHistory, vm)) {
    // A retired key only inside the window it states.
    auto at = text::ParseRFC3339(time);
    auto until = text::ParseRFC3339(vm->Deactivated);
    fuzz::Check(at && until && *at < *until, "retired key used after its end");
  }
}

void methods(const didcore::DIDDocument& doc,
             const std::vector<didcore::VerificationMethod>& list) {
  for (const auto& vm : list) {
    const std::string fragment = didcore::Fragment(vm.ID);
    if (auto key = didcore::ExtractEd25519PublicKeyFromVM(vm)) {
      auto again = encoding::MultibaseDecode32(encoding::MultibaseEncode(*key));
      fuzz::Check(again && *again == *key, "key bytes round trip");
    }
    (void)didcore::ExtractEd25519PublicKey(doc, fragment);
    for (const std::string& time :
         {vm.Created, vm.Deactivated, std::string("2026-03-01T12:00:00Z"), std::string("never")}) {
      keysAt(doc, fragment, time);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = didcore::ParseDIDDocument(fuzz::AsText(data, size));
  if (!doc) return 0;

  const std::string stored = didcore::EncodeDIDDocument(*doc);
  auto reread = didcore::ParseDIDDocument(stored);
  if (!reread) fuzz::Fail("stored document does not parse", errors::Text(reread.error()));
  fuzz::CheckEqual(didcore::EncodeDIDDocument(*reread), stored, "document stored twice");

  if (doc->VerificationMethod) methods(*doc, *doc->VerificationMethod);
  if (doc->KeyHistory) methods(*doc, *doc->KeyHistory);

  auto keys = encryptor::ListEncryptionKeys(*doc);
  if (!keys) return 0;
  for (const auto& key : *keys) {
    (void)encryptor::decodeRecipientKey(key);
    for (unsigned char c : encryptor::Printable(key.Label + key.KeyID)) {
      fuzz::Check(c >= 0x20 && c != 0x7f, "control character left in a printable text");
    }
  }
  return 0;
}
