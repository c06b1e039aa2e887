// SPDX-License-Identifier: Apache-2.0
// A timestamp authority on loopback: it answers POST requests with a token
// signed by its Ed25519 key over the canonical token content, and publishes
// its DID document (a current key and a retired one in keyHistory), so the
// code under test resolves and verifies it exactly as it would a real
// authority. It misbehaves on request.
//
// A test's authority has a server of its own with the document at the root
// and fresh keys. An authority of the local test network lives on the
// network's one server under a DID path, with keys kept on disk; the network
// publishes its document among the others.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "crypto/sign.h"
#include "errors/errors.h"
#include "testkit/tls_server.h"

namespace sealwick::testkit {

// An authority's signing keys: the one it signs with and the one it retired.
struct AuthorityKeys {
  crypto::Ed25519PrivateKey Current;
  crypto::Ed25519PrivateKey Retired;

  static errors::Result<AuthorityKeys> Generate();
};

class TestAuthority {
 public:
  enum class Mode {
    Normal,
    Slow,             // answers after Delay()
    TooManyRequests,  // 429 with {"error": "..."}
    ServerErrorHTML,  // 500 with a long HTML page
    WrongNonce,
    UpperCaseImprint,    // echoes the imprint in upper case (acceptable)
    WrongHashAlgorithm,  // "sha-256"
    MissingFields,       // no proofValue
    ForeignKey,          // signed by a key the document does not list
    Oversized,           // a body over 64 KiB
    TrailingValue,       // a second JSON value after the token
    WrongType,
    RetiredKey,          // signed with the keyHistory key
    ChangedNonceSigned,  // echoes the nonce but signs another one
    // Each request, by a generator seeded with SetErratic: answered
    // (Normal), stalled (Slow) or failed (TooManyRequests or
    // ServerErrorHTML), in the shares SetErratic gives.
    Erratic,
  };

  // For tests: fresh keys on a server of its own, the document at its root,
  // tokens at /timestamp. Throws std::runtime_error when it cannot start.
  TestAuthority();
  // Signs as `did` and answers POST `endpointPath` on `server`, which must
  // be stopped before the authority goes. The document is not published
  // here; Document gives its text.
  TestAuthority(TLSServer& server, std::string did, const std::string& endpointPath,
                AuthorityKeys keys);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  std::string Endpoint() const { return server_->URL(endpointPath_); }
  std::string DID() const { return did_; }
  TLSServer& Server() { return *server_; }

  void SetMode(Mode m) { mode_ = m; }
  void SetDelay(std::chrono::milliseconds d) { delay_ = d; }
  // A fixed time text for the tokens (empty: the current time).
  void SetTime(std::string t);
  // Erratic mode: the seed and the shares (in percent) of stalled and
  // failed requests; the rest are answered.
  void SetErratic(uint32_t seed, int stallPercent, int failPercent);
  // Slow answers give up at once; for shutting down.
  void Stop() { stopping_ = true; }

  // The keys' fragments and validity windows.
  static constexpr const char* kCurrentFragment = "tsa-2025";
  static constexpr const char* kRetiredFragment = "tsa-2024";
  static constexpr const char* kRetiredCreated = "2024-01-01T00:00:00Z";
  static constexpr const char* kRetiredDeactivated = "2025-01-01T00:00:00Z";
  static constexpr const char* kCurrentCreated = "2025-01-01T00:00:00Z";

  // The DID document of an authority with these keys.
  static std::string Document(const std::string& did, const AuthorityKeys& keys);
  // A token as this authority would answer a request over `imprint` with
  // `nonce`, made at `time` and signed by `key`, as compact JSON.
  static std::string Token(const std::string& did, const std::string& fragment,
                           const crypto::Ed25519PrivateKey& key, const std::string& imprint,
                           const std::string& nonce, const std::string& time);

  std::vector<uint8_t> PublicKey() const;
  size_t Requests() const { return requests_; }

 private:
  std::string currentTime();
  void answer(const httplib::Request& req, httplib::Response& res);

  AuthorityKeys keys_;
  crypto::Ed25519PrivateKey foreign_;
  std::atomic<Mode> mode_{Mode::Normal};
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
  std::mutex mu_;
  std::string fixedTime_;
  std::mt19937 random_;
  int stallPercent_ = 0, failPercent_ = 0;
  std::atomic<size_t> requests_{0};
  std::atomic<bool> stopping_{false};
  std::string did_;
  std::string endpointPath_ = "/timestamp";
  TLSServer* server_ = nullptr;
  // Last, so it stops (and its handler threads end) before the keys go.
  std::unique_ptr<TLSServer> own_;
};

}  // namespace sealwick::testkit
