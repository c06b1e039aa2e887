// SPDX-License-Identifier: Apache-2.0
// The authority's request reader: any body either comes back as a request
// of exactly the protocol's shape (64 hex digits, "SHA-256", a nonce of 24
// base64 characters) that reads the same once written again, or is refused
// with a message for the client.
#include "encoding/base64.h"
#include "harness.h"
#include "json/json.h"
#include "tsa/tsa.h"

using namespace sealwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(fuzz::AsText(data, size));
  auto req = tsa::ParseRequest(body);
  if (!req) {
    fuzz::Check(!errors::Text(req.error()).empty(), "refusal without a message");
    return 0;
  }
  fuzz::Check(body.size() <= tsa::kMaxBody, "oversized body accepted");
  fuzz::CheckEqual(req->HashAlgorithm, timestamp::kHashAlgorithm, "hash algorithm");
  fuzz::Check(
      req->MessageImprint.size() == 64 &&
          req->MessageImprint.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos,
      "imprint not 64 hex digits: " + req->MessageImprint);
  fuzz::Check(req->Nonce.size() == 24 && encoding::Base64Decode(req->Nonce).has_value(),
              "nonce not 24 base64 characters: " + req->Nonce);
  auto again = tsa::ParseRequest(json::Encode(*req, json::kCompactHTML));
  fuzz::Check(again.has_value(), "a written request is refused");
  if (again) {
    fuzz::CheckEqual(again->MessageImprint, req->MessageImprint, "imprint");
    fuzz::CheckEqual(again->Nonce, req->Nonce, "nonce");
  }
  return 0;
}
