// SPDX-License-Identifier: Apache-2.0
// A timestamp authority that organisations run: the strict reading of a
// request, the clock it stamps with and whether the kernel trusts it, the
// audit log every token goes to before it is answered, the authority's
// directory (key, settings, DID document, rotation), and the service that
// answers each request whatever HTTP server carries it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/sign.h"
#include "didcore/document.h"
#include "errors/errors.h"
#include "pemio/protect.h"
#include "text/rfc3339.h"
#include "timestamp/timestamp.h"

namespace sealwick::tsa {

// Larger request bodies are refused unread (413).
inline constexpr size_t kMaxBody = 4096;

// The request exactly as the protocol has it: the three members and no
// other, the imprint 64 hex digits, "SHA-256", the nonce 24 characters of
// base64. The error's text is what the client is told.
errors::Result<timestamp::Request> ParseRequest(std::string_view body);

// ---------------------------------------------------------------------------
// The clock

enum class ClockState { kSynchronised, kUnsynchronised, kUnknown };
std::string_view ClockStateName(ClockState state);

// Where tokens take their time from and whether it can be trusted; a test
// says "unsynchronised" through its own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual text::Instant Now() const = 0;
  virtual ClockState State() const = 0;
};
// The system clock and the kernel's word on its synchronisation.
std::shared_ptr<const Clock> SystemClock();

// ---------------------------------------------------------------------------
// The audit log

// One line per token, written whole with the lines of every request waiting
// at the time and made durable by one data sync they share; Append returns
// only once its line is durable. A log past maxBytes is renamed aside (its
// name takes the time) and a new one begun.
class AuditLog {
 public:
  static errors::Result<std::unique_ptr<AuditLog>> Open(std::string path, uint64_t maxBytes);
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // line without its line feed.
  errors::Status Append(std::string_view line);
  // The next write goes to a freshly opened file at the path (after an
  // outside rotation).
  void Reopen() { reopen_ = true; }
  // Data syncs so far: fewer than lines when requests share them.
  uint64_t Syncs() const { return syncs_; }

  struct Handle;

 private:
  AuditLog(std::string path, uint64_t maxBytes);
  errors::Status openFile();
  errors::Status flush(std::string& batch);

  const std::string path_;
  const uint64_t maxBytes_;
  std::unique_ptr<Handle> file_;
  uint64_t size_ = 0;
  std::mutex mu_;
  std::condition_variable done_;
  std::string pending_;
  uint64_t queued_ = 0;   // lines handed to Append
  uint64_t durable_ = 0;  // lines synced
  bool flushing_ = false;
  errors::Status failed_;  // the last flush's failure, given to its lines
  uint64_t failedUpTo_ = 0;
  std::atomic<bool> reopen_{false};
  std::atomic<uint64_t> syncs_{0};
};

// What a log holds: every line's token checked against doc (its current
// keys and key history). A last line cut short by a crash is skipped and
// counted as torn; any other unreadable line is a problem.
struct AuditCounts {
  uint64_t Lines = 0;
  uint64_t Valid = 0;
  uint64_t Torn = 0;
  std::vector<std::string> Problems;  // "line N: why"
};
errors::Result<AuditCounts> CheckAudit(const std::string& path, const didcore::DIDDocument& doc);

// ---------------------------------------------------------------------------
// The authority's directory

inline constexpr std::string_view kSettingsFile = "tsa.json";
inline constexpr std::string_view kDocumentFile = "did.json";
inline constexpr std::string_view kDefaultAuditFile = "audit.log";
inline constexpr uint64_t kDefaultAuditMaxBytes = uint64_t{1} << 30;
inline constexpr std::string_view kDefaultListen = "127.0.0.1:8318";

// A key of the authority: its id in the document and its file in the
// directory.
struct KeyEntry {
  std::string Fragment;
  std::string File;  // relative to the directory
  std::string Created;
};

struct Settings {
  std::string DID;
  KeyEntry Key;
  std::optional<KeyEntry> Next;  // made by rotate, taken by the server
  std::string Instance;          // in every serial number
  std::vector<std::string> Listen;
  std::string AuditFile;
  uint64_t AuditMaxBytes = kDefaultAuditMaxBytes;
  int MaxConnections = 1024;
  int TimeoutSeconds = 10;  // headers and body of one request
  // Server threads. A request waits in its thread for the audit log's sync,
  // so it is the number of requests whose lines can share one sync.
  int Threads = 64;
};
errors::Result<Settings> ReadSettings(const std::string& dir);

// The URL the document of did must be served at, and its path there.
errors::Result<std::string> DocumentURL(std::string_view did);

// A new authority in dir (which must hold none yet): its key (protected by
// passphrase unless empty), tsa.json and did.json. now: the key's created.
errors::Status Init(const std::string& dir, const std::string& did, std::string_view passphrase,
                    const text::Instant& now);

// A new key under a fragment the document never had, listed beside the
// current one; the switch (the old key's deactivation) is the server's, so
// no token is signed by a key past its deactivated time. The passphrase is
// the current key's (empty: plain).
errors::Result<KeyEntry> Rotate(const std::string& dir, std::string_view passphrase,
                                const text::Instant& now);

// The authority as the server signs: its key, the method id and the
// document. A pending key is taken first: the old key goes to keyHistory,
// deactivated at switchAt.
struct Signer {
  std::string DID;
  std::string VerificationMethod;
  std::shared_ptr<const crypto::Ed25519Key> Key;
  std::string Document;  // did.json's text
  Settings Config;
};
errors::Result<Signer> Take(const std::string& dir, const pemio::PassphraseSource& source,
                            const Clock& clock);

// ---------------------------------------------------------------------------
// Metrics

enum class Refusal { kTooLarge, kBadRequest, kMethod, kNotFound, kClock, kInternal, kCount };

class Metrics {
 public:
  void Issued(double seconds);
  void Refused(Refusal why) { refused_[static_cast<size_t>(why)]++; }
  uint64_t IssuedCount() const { return issued_; }
  // The Prometheus text format.
  std::string Text(ClockState clock, uint64_t syncs) const;

  static constexpr std::array<double, 9> kBuckets = {0.0005, 0.001, 0.002, 0.005, 0.01,
                                                     0.025,  0.05,  0.1,   0.25};

 private:
  std::atomic<uint64_t> issued_{0};
  std::array<std::atomic<uint64_t>, static_cast<size_t>(Refusal::kCount)> refused_{};
  std::array<std::atomic<uint64_t>, kBuckets.size() + 1> buckets_{};
  std::atomic<uint64_t> sumMicros_{0};
};

// ---------------------------------------------------------------------------
// The service

struct Reply {
  int Status = 200;
  std::string ContentType = "application/json";
  std::string Body;
  std::string Allow;  // with 405
};

// The protocol's error body.
Reply ErrorReply(int status, std::string_view message);

struct ServiceOptions {
  bool AllowUnsyncedClock = false;
  std::string InstanceSuffix;  // random, per start: serials stay unique over restarts
};

class Service {
 public:
  Service(Signer signer, std::shared_ptr<const Clock> clock, std::unique_ptr<AuditLog> log,
          ServiceOptions options);

  // One request; bodyTooLarge when the server stopped reading past kMaxBody.
  Reply Handle(std::string_view method, std::string_view path, std::string_view body,
               bool bodyTooLarge, std::string_view client);
  // Signing stops while take runs (a key switch); its signer then signs
  // every request. On failure the old signer stays.
  errors::Status Reload(const std::function<errors::Result<Signer>()>& take);
  void ReopenLog() { log_->Reopen(); }
  const Metrics& Stats() const { return metrics_; }

 private:
  Reply stamp(std::string_view body, std::string_view client);

  std::shared_ptr<const Clock> clock_;
  std::unique_ptr<AuditLog> log_;
  const ServiceOptions options_;
  mutable std::shared_mutex mu_;  // held shared while signing, alone to switch keys
  Signer signer_;
  std::string documentPath_;
  std::atomic<uint64_t> serial_{0};
  Metrics metrics_;
};

}  // namespace sealwick::tsa
