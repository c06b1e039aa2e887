// SPDX-License-Identifier: Apache-2.0
// The sidecar as the encryptor reads it to pack it beside the file: any
// text that reads as an object goes into the bundle, the streamed form of
// the bundle is byte for byte the whole form, and the recipient finds the
// same sidecar in it. A sidecar the verifier reads as a signed document (a
// payload and a proof value) is never dropped by the encryptor.
#include "encoding/base64.h"
#include "encryptor/bundle.h"
#include "encryptor/encrypt.h"
#include "harness.h"
#include "vrfy/document.h"

using namespace sealwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const auto signature = encryptor::parseVrfyJSON(text);

  if (!signature) {
    // Only what the verifier reads without a payload or a proof value (an
    // empty document, another file's JSON) may be left out.
    if (auto doc = vrfy::Parse(fuzz::WriteScratch(text))) {
      const bool noPayload = json::Encode(doc->Payload, json::kCanonical) ==
                             json::Encode(vrfy::Payload{}, json::kCanonical);
      fuzz::Check(noPayload || doc->Proof.ProofValue.empty(),
                  "signed sidecar read by the verifier but dropped by the encryptor");
    }
    return 0;
  }
  fuzz::Check(signature->is_object(), "sidecar is not an object");

  static constexpr std::string_view kName = "report \"q3\" <draft>\x7f.txt";
  const std::string_view content = text.substr(0, std::min<size_t>(text.size(), 32));
  encryptor::Bundle bundle{{std::string(kName), encoding::Base64Encode(fuzz::AsBytes(content))},
                           signature};
  auto whole = encryptor::EncodeBundle(bundle);
  if (!whole) fuzz::Fail("bundle not written", errors::Text(whole.error()));
  auto frame = encryptor::FrameBundle(kName, signature);
  if (!frame) fuzz::Fail("bundle frame not written", errors::Text(frame.error()));
  fuzz::CheckEqual(frame->Prefix + bundle.Document.Content + frame->Suffix, *whole,
                   "streamed bundle against whole bundle");
  fuzz::Check(frame->Length(content.size()) == whole->size(), "bundle length");

  auto opened = json::Parse(*whole);
  if (!opened) fuzz::Fail("bundle is not JSON", errors::Text(opened.error()));
  const json::Value& doc = (*opened)["document"];
  fuzz::Check(doc["filename"] == kName, "file name changed in the bundle");
  if (signature->empty()) {
    fuzz::Check(!opened->contains("signature"), "empty sidecar bundled");
  } else {
    fuzz::Check(opened->contains("signature"), "sidecar missing from the bundle");
    fuzz::CheckEqual(json::CanonicalValue((*opened)["signature"]), json::CanonicalValue(*signature),
                     "sidecar changed in the bundle");
  }
  return 0;
}
