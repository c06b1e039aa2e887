/*
 * Runs a timestamp authority that tests can make misbehave. Three Ed25519 keys are made at
 * construction: two go into the DID document, which is built once and then served, and the third
 * is listed nowhere. A request to /timestamp first has its mode settled, then may stall or fail
 * early; otherwise it is parsed, signed over the canonical token content and returned as JSON.
 * Handlers run on the server's threads, so mode, delay, counter and stop flag are atomics, while
 * the fixed time and the generator with its percentages are guarded by mu_.
 */
#include "support/tsa_server.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "crypto/sign.h"
#include "encoding/base64.h"
#include "json/json.h"
#include "text/rfc3339.h"
#include "timestamp/timestamp.h"
#include "vrfy/canonical.h"

namespace sealwick::testing {
namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

TestAuthority::Key TestAuthority::newKey() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  // OpenSSL reports failure here as zero or a negative number, so the test is for exactly 1. On
  // failure raw has no key to free, and ctx frees itself as the exception leaves.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    throw std::runtime_error("ed25519 keygen failed");
  std::unique_ptr<EVP_PKEY, PKeyFree> key(raw);
  Key k;
  k.seed.resize(32);
  k.pub.resize(32);
  // n is both the buffer size going in and the length written coming out, which is why it is set
  // to 32 again before the second call.
  size_t n = 32;
  EVP_PKEY_get_raw_private_key(key.get(), k.seed.data(), &n);
  n = 32;
  EVP_PKEY_get_raw_public_key(key.get(), k.pub.data(), &n);
  return k;
}

std::string TestAuthority::sign(const Key& key, const std::string& message) {
  // The signing call takes a 64-byte private key: the 32-byte seed followed by the 32-byte public
  // key.
  std::array<uint8_t, 64> full;
  std::copy(key.seed.begin(), key.seed.end(), full.begin());
  std::copy(key.pub.begin(), key.pub.end(), full.begin() + 32);
  auto sig = crypto::SignEd25519(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(message.data()), message.size()),
      std::span<const uint8_t, 64>(full));
  if (!sig) throw std::runtime_error("ed25519 sign failed");
  return *sig;
}

TestAuthority::TestAuthority() : current_(newKey()), retired_(newKey()), foreign_(newKey()) {
  // document() needs the server's DID and the listed keys, and both exist by now because all
  // members are built before this body runs.
  server_.ServeDID("", document());
  server_.Post("/timestamp",
               [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
}

// A slow answer gives up once the authority goes away, so tests end promptly.
TestAuthority::~TestAuthority() {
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
  // The mode changes last and under the lock, so a handler that sees Erratic and then takes mu_
  // finds the new seed and shares in place.
  mode_ = Mode::Erratic;
}

std::string TestAuthority::currentTime() {
  std::lock_guard lock(mu_);
  if (!fixedTime_.empty()) return fixedTime_;
  return text::FormatMicros(text::Now());
}

std::string TestAuthority::document() const {
  const std::string did = server_.DID();
  json::Value vm = {{"id", did + "#tsa-2025"},
                    {"type", "Ed25519VerificationKey2020"},
                    {"controller", did},
                    {"publicKeyMultibase", "u" + encoding::Base64URLEncode(current_.pub)},
                    {"created", kCurrentCreated}};
  json::Value old = {{"id", did + "#tsa-2024"},
                     {"type", "Ed25519VerificationKey2020"},
                     {"controller", did},
                     {"publicKeyMultibase", "u" + encoding::Base64URLEncode(retired_.pub)},
                     {"created", kRetiredCreated},
                     {"deactivated", kRetiredDeactivated}};
  json::Value doc = {{"@context", json::Value::array({"https://www.w3.org/ns/did/v1"})},
                     {"id", did},
                     {"verificationMethod", json::Value::array({vm})},
                     {"assertionMethod", json::Value::array({did + "#tsa-2025"})},
                     {"keyHistory", json::Value::array({old})}};
  return doc.dump();
}

void TestAuthority::answer(const httplib::Request& req, httplib::Response& res) {
  ++requests_;
  Mode mode = mode_.load();
  if (mode == Mode::Erratic) {
    std::lock_guard lock(mu_);
    // One draw from 0 to 99 picks the outcome. With 20 percent stalled and 10 failed, 0-19 stall,
    // 20-24 give 429, 25-29 give 500 and 30-99 are answered.
    const int draw = static_cast<int>(random_() % 100);
    mode = draw < stallPercent_                      ? Mode::Slow
           : draw < stallPercent_ + failPercent_ / 2 ? Mode::TooManyRequests
           : draw < stallPercent_ + failPercent_     ? Mode::ServerErrorHTML
                                                     : Mode::Normal;
  }
  if (mode == Mode::Slow) {
    auto until = std::chrono::steady_clock::now() + delay_.load();
    // Sleeps in 10 ms steps to notice stopping_ soon. Afterwards the request goes on to a normal
    // answer.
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
  std::string alg = "SHA-256";
  const Key* key = &current_;
  std::string fragment = "tsa-2025";
  // Read once, so the signed content and the token carry the same time.
  std::string time = currentTime();
  if (mode == Mode::RetiredKey) {
    key = &retired_;
    fragment = "tsa-2024";
  }
  // The fragment still names tsa-2025, so a verifier looks up the current key and the signature
  // does not match it.
  if (mode == Mode::ForeignKey) key = &foreign_;
  if (mode == Mode::UpperCaseImprint)
    for (char& c : imprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (mode == Mode::WrongHashAlgorithm) alg = "sha-256";
  // Taken before the nonce changes, so WrongNonce alters only the echoed value and
  // ChangedNonceSigned only the signed one.
  std::string signedNonce = nonce;
  if (mode == Mode::WrongNonce) nonce = "AAAAAAAAAAAAAAAAAAAAAA==";
  if (mode == Mode::ChangedNonceSigned) signedNonce = "AAAAAAAAAAAAAAAAAAAAAA==";

  auto canonical = vrfy::CanonicalizeJSON(timestamp::Token{imprint, alg, time, signedNonce});
  std::string proof = canonical ? sign(*key, *canonical) : std::string();
  json::Value token = {{"type", mode == Mode::WrongType ? "RFC3161" : "SealwickTimestamp2026"},
                       {"time", time},
                       {"nonce", nonce},
                       {"messageImprint", imprint},
                       {"hashAlgorithm", alg},
                       {"verificationMethod", server_.DID() + "#" + fragment},
                       {"proofPurpose", "assertionMethod"},
                       {"proofValue", proof}};
  if (mode == Mode::MissingFields) token.erase("proofValue");
  // The padding member comes last, so a reader that stops at 64 KiB is left
  // inside an unterminated string.
  if (mode == Mode::Oversized) token["padding"] = std::string(70000, 'x');
  std::string body = token.dump();
  if (mode == Mode::TrailingValue) body += "\n{\"type\":\"again\"}";
  res.status = 200;
  res.set_content(body, "application/json");
}

}  // namespace sealwick::testing
