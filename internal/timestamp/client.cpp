// SPDX-License-Identifier: Apache-2.0
// The exchange with one timestamp authority: a JSON request carrying the
// imprint of the value and a fresh nonce, and a token that must echo both,
// name the expected signer and verify against that signer's published key.
// The checks run in a fixed order so the first failure is the one reported.
#include "text/strings.h"
#include "timestamp/internal.h"
#include "timestamp/timestamp.h"

namespace sealwick::timestamp {
namespace {

constexpr size_t kMaxResponse = 65536;
constexpr text::Duration kDefaultTimeout = std::chrono::seconds(10);
constexpr size_t kErrorTextLimit = 200;

}  // namespace

std::string errorText(std::string_view body) {
  if (auto parsed = json::Parse(body); parsed && parsed->is_object()) {
    json::Reader r(*parsed);
    if (const json::Value* e = r.Find("error"); e && e->is_string()) {
      const std::string& msg = e->get_ref<const std::string&>();
      if (!msg.empty()) return msg;
    }
  }
  std::string_view trimmed = text::TrimSpace(body);
  if (trimmed.size() <= kErrorTextLimit) return std::string(trimmed);
  return std::string(trimmed.substr(0, kErrorTextLimit)) + "\xe2\x80\xa6";
}

errors::Result<TimestampProof> checkToken(std::string_view body, std::string_view nonce,
                                          std::string_view value, std::string_view expectedDID,
                                          const DIDResolver* resolver) {
  auto imprint = ImprintOf(value);
  if (!imprint) return errors::Fail(errors::Errorf("tsa: message imprint: %w", imprint.error()));
  auto decoded = json::Decode<TimestampProof>(body);
  if (!decoded)
    return errors::Fail(
        errors::Errorf("tsa: response is not a timestamp token: %w", decoded.error()));
  const TimestampProof& token = *decoded;

  if (token.Type != kTokenType)
    return errors::Fail(errors::Errorf("tsa: unexpected token type %q", token.Type));
  if (token.Nonce != nonce)
    return errors::Fail(
        errors::Plain("tsa: token nonce does not match the request (replayed or foreign token)"));
  if (!text::EqualFoldASCII(token.MessageImprint, *imprint))
    return errors::Fail(
        errors::Plain("tsa: token imprint does not match the signature being timestamped"));
  if (token.HashAlgorithm != kHashAlgorithm)
    return errors::Fail(errors::Errorf("tsa: unexpected hash algorithm %q", token.HashAlgorithm));
  if (token.Time.empty() || token.ProofValue.empty() || token.VerificationMethod.empty())
    return errors::Fail(
        errors::Plain("tsa: token is missing time, proofValue or verificationMethod"));
  // Always compared: with no DID to hold it to, any DID's token would pass.
  if (std::string signer = splitVM(token.VerificationMethod).first; signer != expectedDID)
    return errors::Fail(
        errors::Errorf("tsa: token signed by %q, expected %q", signer, expectedDID));
  if (resolver != nullptr) {
    if (auto verified = VerifyTimestamp(token, value, *resolver); !verified)
      return errors::Fail(errors::Errorf(
          "tsa: token failed verification against the TSA's published key: %w", verified.error()));
  }
  return token;
}

namespace {

// One POST of a request over value with a fresh nonce; the answer's body.
errors::Result<std::string> exchange(const http::Context& ctx, std::string_view value,
                                     std::string_view endpoint, text::Duration timeout,
                                     const http::Client& client, std::string* nonceOut) {
  auto nonce = newNonce();
  if (!nonce) return errors::Fail(nonce.error());
  auto imprint = ImprintOf(value);
  if (!imprint) return errors::Fail(errors::Errorf("tsa: message imprint: %w", imprint.error()));
  const std::string body =
      json::Encode(Request{*imprint, std::string(kHashAlgorithm), *nonce}, json::kCompactHTML);
  if (timeout <= text::Duration(0)) timeout = kDefaultTimeout;
  // One deadline governs the whole exchange, body included.
  const http::Context bounded = ctx.WithTimeout(timeout);
  http::Request req;
  req.Method = "POST";
  req.URL = std::string(endpoint);
  req.Header = {{"Content-Type", "application/json"},
                {"Accept", "application/json"},
                {"User-Agent", "sealwick-sign"}};
  req.Body = body;
  req.MaxBody = kMaxResponse;
  auto resp = client.Do(bounded, req);
  if (!resp) {
    switch (http::FailureOf(resp.error()).value_or(http::Failure::NoResponse)) {
      case http::Failure::BadRequest:
        return errors::Fail(errors::Errorf("tsa: bad endpoint %q: %w", endpoint, resp.error()));
      case http::Failure::Body:
        return errors::Fail(errors::Errorf("tsa: reading response: %w", resp.error()));
      case http::Failure::NoResponse:
        return errors::Fail(
            errors::Errorf("tsa: request to %s failed: %w", endpoint, resp.error()));
    }
  }
  if (resp->Status == 429)
    return errors::Fail(errors::Errorf("tsa: %s: %s", endpoint, errorText(resp->Body)));
  if (resp->Status != 200)
    return errors::Fail(
        errors::Errorf("tsa: %s returned %d: %s", endpoint, resp->Status, errorText(resp->Body)));
  *nonceOut = *nonce;
  return std::move(resp->Body);
}

}  // namespace

errors::Result<TimestampProof> RequestTimestamp(const http::Context& ctx, std::string_view value,
                                                std::string_view endpoint, text::Duration timeout,
                                                std::string_view expectedDID,
                                                const DIDResolver* resolver,
                                                const http::Client& client) {
  if (endpoint.empty()) return errors::Fail(errors::Plain("tsa: endpoint is required"));
  if (value.empty()) return errors::Fail(errors::Plain("tsa: nothing to timestamp"));
  // Without a DID to hold the token to, any DID's valid token would pass:
  // a relay could hand on another authority's answer as its own.
  if (expectedDID.empty())
    return errors::Fail(
        errors::Errorf("tsa: no DID is known for %s to check its tokens against", endpoint));
  std::string nonce;
  auto body = exchange(ctx, value, endpoint, timeout, client, &nonce);
  if (!body) return errors::Fail(body.error());
  return checkToken(*body, nonce, value, expectedDID, resolver);
}

errors::Result<std::string> DiscoverAuthorityDID(const http::Context& ctx,
                                                 std::string_view endpoint, text::Duration timeout,
                                                 const DIDResolver& resolver,
                                                 const http::Client& client) {
  // Any value will do; a fresh one shows the token was made for us.
  auto probe = newNonce();
  if (!probe) return errors::Fail(probe.error());
  const std::string value = "sealwick-setup probe " + *probe;
  std::string nonce;
  auto body = exchange(ctx, value, endpoint, timeout, client, &nonce);
  if (!body) return errors::Fail(body.error());
  auto token = json::Decode<TimestampProof>(*body);
  if (!token)
    return errors::Fail(
        errors::Errorf("tsa: response is not a timestamp token: %w", token.error()));
  const std::string did = splitVM(token->VerificationMethod).first;
  // The endpoint's own host vouches for the DID; any other host's DID
  // could be anyone's.
  const std::string hostDID = config::DIDWebForURL(endpoint);
  if (hostDID.empty() || (did != hostDID && !did.starts_with(hostDID + ":")))
    return errors::Fail(
        errors::Errorf("tsa: %s signs as %q, which is not a DID of its host", endpoint, did));
  auto checked = checkToken(*body, nonce, value, did, &resolver);
  if (!checked) return errors::Fail(checked.error());
  return did;
}

}  // namespace sealwick::timestamp
