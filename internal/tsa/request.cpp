// SPDX-License-Identifier: Apache-2.0
// The request reader: nothing it does not know is let through, so a token
// is only ever signed over a well-formed imprint and nonce.
#include "encoding/base64.h"
#include "json/json.h"
#include "tsa/tsa.h"

namespace sealwick::tsa {
namespace {

// Turns a request body into a timestamp request or the first reason it fails. ParseRequest checks
// size and JSON shape, then sorts members into the request's fields, and looks at their values
// only once all three are known to be there. isHex and bad are its helpers, and nothing is kept
// between calls.
bool isHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

errors::Error bad(std::string_view why) {
  return errors::Plain(std::string(why));
}

}  // namespace

errors::Result<timestamp::Request> ParseRequest(std::string_view body) {
  if (body.size() > kMaxBody) return errors::Fail(bad("request body over 4096 bytes"));
  auto parsed = json::Parse(body, json::ParseOptions{.rejectDuplicateKeys = true});
  if (!parsed || !parsed->is_object()) return errors::Fail(bad("request is not a JSON object"));
  timestamp::Request req;
  for (const auto& [name, value] : parsed->items()) {
    std::string* into = name == "messageImprint"  ? &req.MessageImprint
                        : name == "hashAlgorithm" ? &req.HashAlgorithm
                        : name == "nonce"         ? &req.Nonce
                                                  : nullptr;
    if (into == nullptr) return errors::Fail(bad("unknown request member \"" + name + "\""));
    if (!value.is_string())
      return errors::Fail(bad("request member \"" + name + "\" is not a string"));
    *into = value.get<std::string>();
  }
  // The parser has refused duplicates and the loop unknown names, so a count of 3 means each
  // member was given once. A body without a nonce counts 2 and stops here.
  if (parsed->size() != 3)
    return errors::Fail(bad("request needs messageImprint, hashAlgorithm and nonce"));
  if (req.HashAlgorithm != timestamp::kHashAlgorithm)
    return errors::Fail(bad("unsupported hashAlgorithm: only \"SHA-256\""));
  // isHex accepts an empty string, so the length has to be tested too. 64 digits are the 32 bytes
  // of a SHA-256 digest.
  if (req.MessageImprint.size() != 64 || !isHex(req.MessageImprint))
    return errors::Fail(bad("messageImprint must be 64 hex digits"));
  // Decoding only tests the text; the nonce stays in the request as it was sent.
  if (req.Nonce.size() != 24 || !encoding::Base64Decode(req.Nonce))
    return errors::Fail(bad("nonce must be 24 characters of base64"));
  return req;
}

}  // namespace sealwick::tsa
