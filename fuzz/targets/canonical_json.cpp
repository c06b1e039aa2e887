// SPDX-License-Identifier: Apache-2.0
// The canonical JSON every signature covers. Whatever JSON comes in, its
// canonical text read back and made canonical again gives the same bytes
// (else a document signed by one run would not verify in the next), the two
// ways of producing it agree, and the other writing styles carry the same
// value.
#include "harness.h"
#include "json/json.h"

using namespace sealwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto value = json::Parse(text);
  if (!value) return 0;

  const std::string canonical = json::CanonicalValue(*value);
  auto reread = json::Parse(canonical);
  if (!reread) fuzz::Fail("canonical text does not parse", fuzz::Quote(canonical));
  fuzz::CheckEqual(json::CanonicalValue(*reread), canonical, "canonical form of canonical text");

  auto viaText = json::Canonical(*value);
  fuzz::Check(viaText.has_value(), "Canonical failed on a parsed value");
  fuzz::CheckEqual(*viaText, canonical, "Canonical against CanonicalValue");

  for (const json::Style& style : {json::kCompactHTML, json::kIndented, json::kIndentedHTML}) {
    const std::string written = json::Encode(*value, style);
    auto back = json::Parse(written);
    if (!back) fuzz::Fail("written JSON does not parse", fuzz::Quote(written));
    fuzz::CheckEqual(json::CanonicalValue(*back), canonical, "canonical form after another style");
  }

  // Refusing duplicate names changes nothing for input without them.
  auto strict = json::Parse(text, json::ParseOptions{.rejectDuplicateKeys = true});
  if (strict) fuzz::CheckEqual(json::CanonicalValue(*strict), canonical, "strict parse");
  return 0;
}
