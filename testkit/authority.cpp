// SPDX-License-Identifier: Apache-2.0
#include "testkit/authority.h"

#include <memory>
#include <stdexcept>
#include <thread>

#include "crypto/sign.h"
#include "encoding/base64.h"
#include "json/json.h"
#include "testkit/keys.h"
#include "text/rfc3339.h"
#include "timestamp/timestamp.h"
#include "vrfy/canonical.h"

namespace sealwick::testkit {
namespace {

// Plays a timestamp authority over HTTP for tests: answer picks a behaviour for each request,
// reads the imprint and nonce, and returns JSON that tokenValue has built and signed. Document
// publishes the matching public keys as multibase text, the prefix u and then base64url, so a
// client can check the proofs. Handler threads share the object with the test: mode, delay,
// counter and stop flag are atomics, while mu_ guards the fixed time, the generator and the
// shares. Keys and DID are set before the route is registered and stay unchanged, so they are read
// without a lock.
std::string multibase(const crypto::Ed25519PrivateKey& key) {
  auto pub = key.Public();
  return "u" + encoding::Base64URLEncode(std::vector<uint8_t>(pub.begin(), pub.end()));
}

// The token members in the order an authority writes them.
json::Value tokenValue(const std::string& vm, const crypto::Ed25519PrivateKey& key,
                       const std::string& imprint, const std::string& alg, const std::string& time,
                       const std::string& echoedNonce, const std::string& signedNonce) {
  // The signature covers signedNonce while the JSON carries echoedNonce, so two different values
  // give a token whose proof does not match its visible nonce. A signing failure leaves proofValue
  // empty rather than raising an error.
  auto proof = timestamp::SignToken(timestamp::Token{imprint, alg, time, signedNonce}, key.bytes);
  return {{"type", timestamp::kTokenType},
          {"time", time},
          {"nonce", echoedNonce},
          {"messageImprint", imprint},
          {"hashAlgorithm", alg},
          {"verificationMethod", vm},
          {"proofPurpose", "assertionMethod"},
          {"proofValue", proof ? *proof : std::string()}};
}

}  // namespace

errors::Result<AuthorityKeys> AuthorityKeys::Generate() {
  auto current = NewEd25519Key();
  if (!current) return errors::Fail(current.error());
  auto retired = NewEd25519Key();
  if (!retired) return errors::Fail(retired.error());
  return AuthorityKeys{*current, *retired};
}

TestAuthority::TestAuthority() : own_(std::make_unique<TLSServer>()) {
  auto keys = AuthorityKeys::Generate();
  auto foreign = NewEd25519Key();
  if (!keys || !foreign) throw std::runtime_error("test authority: key generation failed");
  keys_ = *keys;
  foreign_ = *foreign;
  server_ = own_.get();
  did_ = server_->DID();
  // The DID and keys must be set before the document is built from them, and the route comes last
  // so that no request reaches answer while they are unset.
  server_->ServeDID("", Document(did_, keys_));
  server_->Post(endpointPath_,
                [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
}

TestAuthority::TestAuthority(TLSServer& server, std::string did, const std::string& endpointPath,
                             AuthorityKeys keys)
    : keys_(std::move(keys)), did_(std::move(did)), endpointPath_(endpointPath), server_(&server) {
  server_->Post(endpointPath_,
                [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
}

// A slow answer gives up once the authority goes away, so tests end promptly.
TestAuthority::~TestAuthority() {
  // This body runs before own_ is destroyed, so a handler waiting in a slow answer sees the flag
  // at its next 10 ms check instead of sitting out the delay.
  stopping_ = true;
}

void TestAuthority::SetTime(std::string t) {
  std::lock_guard lock(mu_);
  fixedTime_ = std::move(t);
}

void TestAuthority::SetErratic(uint32_t seed, int stallPercent, int failPercent) {
  std::lock_guard lock(mu_);
  random_.seed(seed);
  stallPercent_ = stallPercent;
  failPercent_ = failPercent;
  // Set last and under mu_: a handler that sees Erratic must take mu_ before drawing, so it finds
  // the new seed and shares.
  mode_ = Mode::Erratic;
}

std::string TestAuthority::currentTime() {
  // mu_ is not recursive, so callers must not hold it; answer has released its own lock by the
  // time it comes here.
  std::lock_guard lock(mu_);
  if (!fixedTime_.empty()) return fixedTime_;
  return text::FormatMicros(text::Now());
}

std::vector<uint8_t> TestAuthority::PublicKey() const {
  auto pub = keys_.Current.Public();
  return {pub.begin(), pub.end()};
}

std::string TestAuthority::Document(const std::string& did, const AuthorityKeys& keys) {
  const std::string current = did + "#" + kCurrentFragment;
  json::Value vm = {{"id", current},
                    {"type", "Ed25519VerificationKey2020"},
                    {"controller", did},
                    {"publicKeyMultibase", multibase(keys.Current)},
                    {"created", kCurrentCreated}};
  json::Value old = {{"id", did + "#" + kRetiredFragment},
                     {"type", "Ed25519VerificationKey2020"},
                     {"controller", did},
                     {"publicKeyMultibase", multibase(keys.Retired)},
                     {"created", kRetiredCreated},
                     {"deactivated", kRetiredDeactivated}};
  // The retired key appears in keyHistory alone, with the created and deactivated times that bound
  // its use; assertionMethod lists just the current one.
  json::Value doc = {{"@context", json::Value::array({"https://www.w3.org/ns/did/v1"})},
                     {"id", did},
                     {"verificationMethod", json::Value::array({vm})},
                     {"assertionMethod", json::Value::array({current})},
                     {"keyHistory", json::Value::array({old})}};
  return doc.dump();
}

std::string TestAuthority::Token(const std::string& did, const std::string& fragment,
                                 const crypto::Ed25519PrivateKey& key, const std::string& imprint,
                                 const std::string& nonce, const std::string& time) {
  return tokenValue(did + "#" + fragment, key, imprint, std::string(timestamp::kHashAlgorithm),
                    time, nonce, nonce)
      .dump();
}

void TestAuthority::answer(const httplib::Request& req, httplib::Response& res) {
  ++requests_;
  Mode mode = mode_.load();
  if (mode == Mode::Erratic) {
    std::lock_guard lock(mu_);
    const int draw = static_cast<int>(random_() % 100);
    // With 20 percent stalled and 30 failed, draws 0 to 19 stall, 20 to 34 give 429, 35 to 49 give
    // 500 and the rest are answered. An odd failure share favours the 500 page: 5 splits into 2
    // and 3.
    mode = draw < stallPercent_                      ? Mode::Slow
           : draw < stallPercent_ + failPercent_ / 2 ? Mode::TooManyRequests
           : draw < stallPercent_ + failPercent_     ? Mode::ServerErrorHTML
                                                     : Mode::Normal;
  }
  // A slow request does not return here: after the delay, or early when stopping, it goes on to
  // get an ordinary token.
  if (mode == Mode::Slow) {
    auto until = std::chrono::steady_clock::now() + delay_.load();
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (mode == Mode::TooManyRequests) {
    res.status = 429;
    res.set_content(R"({"error":"rate limit exceeded: retry in 30 seconds"})", "application/json");
    return;
  }
  if (mode == Mode::ServerErrorHTML) {
    std::string page = "\n  <html><head><title>500 Internal Server Error</title></head><body>";
    while (page.size() < 4000) page += "<p>upstream signer unavailable, please try again later</p>";
    page += "</body></html>\n";
    res.status = 500;
    res.set_content(page, "text/html");
    return;
  }
  auto parsed = json::Parse(req.body);
  if (!parsed || !parsed->is_object()) {
    res.status = 400;
    res.set_content(R"({"error":"malformed request"})", "application/json");
    return;
  }
  std::string imprint = parsed->value("messageImprint", "");
  std::string nonce = parsed->value("nonce", "");
  std::string alg(timestamp::kHashAlgorithm);
  const crypto::Ed25519PrivateKey* key = &keys_.Current;
  std::string fragment = kCurrentFragment;
  // Key and fragment change together, so the token names the keyHistory entry that verifies it.
  // ForeignKey below changes the key alone, so the token names a published key that did not sign
  // it.
  if (mode == Mode::RetiredKey) {
    key = &keys_.Retired;
    fragment = kRetiredFragment;
  }
  if (mode == Mode::ForeignKey) key = &foreign_;
  if (mode == Mode::UpperCaseImprint)
    for (char& c : imprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (mode == Mode::WrongHashAlgorithm) alg = "sha-256";
  // Copied before the echo is altered: WrongNonce changes what the client sees, ChangedNonceSigned
  // what is signed.
  std::string signedNonce = nonce;
  if (mode == Mode::WrongNonce) nonce = "AAAAAAAAAAAAAAAAAAAAAA==";
  if (mode == Mode::ChangedNonceSigned) signedNonce = "AAAAAAAAAAAAAAAAAAAAAA==";

  json::Value token =
      tokenValue(did_ + "#" + fragment, *key, imprint, alg, currentTime(), nonce, signedNonce);
  if (mode == Mode::WrongType) token["type"] = "RFC3161";
  if (mode == Mode::MissingFields) token.erase("proofValue");
  // The padding member comes last, so a reader that stops at 64 KiB is left
  // inside an unterminated string.
  if (mode == Mode::Oversized) token["padding"] = std::string(70000, 'x');
  std::string body = token.dump();
  if (mode == Mode::TrailingValue) body += "\n{\"type\":\"again\"}";
  res.status = 200;
  res.set_content(body, "application/json");
}

}  // namespace sealwick::testkit
