// SPDX-License-Identifier: Apache-2.0
// The recipient parser. For any text: a did:web argument gives itself up to
// the first "#" and no e-mail; an argument with "@" and something after the
// first one gives did:web and that part, with the whole argument as e-mail;
// nothing else gives a DID. Errors quote the argument escaped, so it can't
// reach the terminal raw; the DID given maps to a URL or fails, never
// crashes.
#include "encryptor/recipient.h"

#include <string>

#include "didcore/resolve.h"
#include "harness.h"

using namespace sealwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view arg = fuzz::AsText(data, size);
  auto r = encryptor::ResolveRecipient(arg);
  if (arg.starts_with("did:web:")) {
    fuzz::Check(r.has_value(), "did:web argument refused");
    fuzz::CheckEqual(r->DID, arg.substr(0, arg.find('#')), "DID");
    fuzz::Check(r->Email.empty(), "e-mail for a DID");
  } else if (const size_t at = arg.find('@'); at != std::string_view::npos && at + 1 < arg.size()) {
    fuzz::Check(r.has_value(), "e-mail address refused");
    fuzz::CheckEqual(r->DID, "did:web:" + std::string(arg.substr(at + 1)), "DID of the address");
    fuzz::CheckEqual(r->Email, arg, "e-mail");
  } else {
    fuzz::Check(!r.has_value(), "DID for an argument that is neither");
    const std::string text = errors::Text(r.error());
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // The one line break is the message's own, before "  Expected".
      if (c == '\n') {
        fuzz::Check(text.substr(i + 1).starts_with("  Expected: "), "line break in the quote");
        continue;
      }
      fuzz::Check(c >= 0x20 && c != 0x7f, "control character in the error");
    }
    return 0;
  }
  (void)didcore::DIDToURL(r->DID);
  return 0;
}
