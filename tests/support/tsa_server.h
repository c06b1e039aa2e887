// A timestamp authority on loopback for tests: it answers POST /timestamp with
// a token signed by its Ed25519 key over the canonical token content, and
// publishes its DID document (a current key and a retired one in
// keyHistory) at /.well-known/did.json, so the code under test resolves and
// verifies it exactly as it would a real authority. It misbehaves on request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/tls_server.h"

namespace sealwick::testing {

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
    // Each request, by a generator seeded with SetSeed: answers (Normal),
    // stalls (Slow), or fails (TooManyRequests or ServerErrorHTML), in the
    // proportions of SetErratic.
    Erratic,
  };

  TestAuthority();
  ~TestAuthority();

  std::string Endpoint() const { return server_.URL("/timestamp"); }
  std::string DID() const { return server_.DID(); }
  TLSServer& Server() { return server_; }

  void SetMode(Mode m) { mode_ = m; }
  void SetDelay(std::chrono::milliseconds d) { delay_ = d; }
  // Erratic mode: the seed and the shares (in percent) of stalled and
  // failed requests; the rest are answered.
  void SetErratic(uint32_t seed, int stallPercent, int failPercent);
  // A fixed time text for the tokens (empty: the current time).
  void SetTime(std::string t);
  // The retired key's validity window (created, deactivated).
  static constexpr const char* kRetiredCreated = "2024-01-01T00:00:00Z";
  static constexpr const char* kRetiredDeactivated = "2025-01-01T00:00:00Z";
  static constexpr const char* kCurrentCreated = "2025-01-01T00:00:00Z";

  const std::vector<uint8_t>& PublicKey() const { return current_.pub; }
  size_t Requests() const { return requests_; }

 private:
  struct Key {
    std::vector<uint8_t> seed;  // 32 bytes
    std::vector<uint8_t> pub;   // 32 bytes
  };
  static Key newKey();
  static std::string sign(const Key& key, const std::string& message);
  std::string currentTime();
  std::string document() const;
  void answer(const httplib::Request& req, httplib::Response& res);

  Key current_, retired_, foreign_;
  std::atomic<Mode> mode_{Mode::Normal};
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
  std::mutex mu_;
  std::string fixedTime_;
  std::mt19937 random_;
  int stallPercent_ = 0, failPercent_ = 0;
  std::atomic<size_t> requests_{0};
  std::atomic<bool> stopping_{false};
  // Last, so it stops (and its handler threads end) before the keys go.
  TLSServer server_;
};

}  // namespace sealwick::testing
