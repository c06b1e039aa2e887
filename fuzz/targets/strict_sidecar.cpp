// SPDX-License-Identifier: Apache-2.0
// The verifier's strict reading of a sidecar. What it accepts is all text (a
// raw NUL byte, even in a comment line, once let whatever followed it go
// unread), reads back as the same document once written, and reads the same
// through the signer's lenient reader: the strict reader only ever refuses
// more, never reads a file another way.
#include "harness.h"
#include "verifier/verifier.h"
#include "vrfy/document.h"

using namespace sealwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto strict = verifier::DecodeStrict(text);
  if (!strict) return 0;
  fuzz::Check(!text.contains('\0'), "raw NUL accepted");

  const std::string written = vrfy::Encode(*strict);
  auto again = verifier::DecodeStrict(written);
  if (!again) fuzz::Fail("written sidecar refused", errors::Text(again.error()));
  fuzz::CheckEqual(vrfy::Encode(*again), written, "sidecar written twice");

  auto lenient = vrfy::Parse(fuzz::WriteScratch(text));
  if (!lenient) fuzz::Fail("accepted strictly, refused leniently", errors::Text(lenient.error()));
  fuzz::CheckEqual(vrfy::Encode(*lenient), written, "strict and lenient readings differ");
  return 0;
}
