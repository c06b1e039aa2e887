// SPDX-License-Identifier: Apache-2.0
// What the authority answers, independent of the HTTP server that carries
// it: the token for a well-formed request, the document, health and
// metrics, and every refusal as the protocol's error body, which our client
// prints.
#include <fmt/format.h>

#include <chrono>

#include "didcore/resolve.h"
#include "json/json.h"
#include "tsa/tsa.h"

namespace sealwick::tsa {
namespace {

// The path of did's document on its own host.
std::string documentPathOf(const std::string& did) {
  // After "https" the "://" is found at 5, so the search for the path's slash starts at 8, past
  // the two slashes of the scheme. A did without a URL, or a URL without a path, gives an empty
  // string, which Handle tests for before comparing.
  auto url = DocumentURL(did);
  if (!url) return {};
  const size_t host = url->find("://");
  const size_t slash = host == std::string::npos ? host : url->find('/', host + 3);
  return slash == std::string::npos ? std::string() : url->substr(slash);
}

Reply methodNotAllowed(std::string_view allow) {
  Reply r = ErrorReply(405, "method not allowed");
  r.Allow = std::string(allow);
  return r;
}

}  // namespace

Reply ErrorReply(int status, std::string_view message) {
  return Reply{status, "application/json",
               json::Value{{"error", std::string(message)}}.dump() + "\n", ""};
}

// Members are initialised in the order the class declares them, so signer_ is already in place
// when documentPath_ is worked out from signer_.DID. Declaring documentPath_ before signer_ would
// read an unbuilt member.
Service::Service(Signer signer, std::shared_ptr<const Clock> clock, std::unique_ptr<AuditLog> log,
                 ServiceOptions options)
    : clock_(std::move(clock)),
      log_(std::move(log)),
      options_(std::move(options)),
      signer_(std::move(signer)),
      documentPath_(documentPathOf(signer_.DID)) {}

errors::Status Service::Reload(const std::function<errors::Result<Signer>()>& take) {
  // Waits for requests holding the lock shared, then keeps new ones out while take runs. take must
  // not call back into this service: mu_ cannot be locked twice by one thread.
  std::unique_lock lock(mu_);
  auto next = take();
  // Leaves before either member is touched, so the old signer and its path stay a matching pair.
  if (!next) return errors::Fail(next.error());
  signer_ = std::move(*next);
  documentPath_ = documentPathOf(signer_.DID);
  return {};
}

Reply Service::Handle(std::string_view method, std::string_view path, std::string_view body,
                      bool bodyTooLarge, std::string_view client) {
  const bool get = method == "GET" || method == "HEAD";
  if (path == "/timestamp") {
    if (method != "POST") {
      metrics_.Refused(Refusal::kMethod);
      return methodNotAllowed("POST");
    }
    // Tested before the body is looked at, because the server stopped reading and the body may be
    // incomplete.
    if (bodyTooLarge) {
      metrics_.Refused(Refusal::kTooLarge);
      return ErrorReply(413, "request body over 4096 bytes");
    }
    return stamp(body, client);
  }
  if (path == "/healthz") {
    if (!get) return methodNotAllowed("GET, HEAD");
    const ClockState state = clock_->State();
    // An unknown clock counts as ok; only a clock reported unsynchronised gives 503, and
    // AllowUnsyncedClock lifts that. stamp refuses on the same condition, so health and signing
    // agree.
    const bool ok = state != ClockState::kUnsynchronised || options_.AllowUnsyncedClock;
    return Reply{ok ? 200 : 503, "application/json",
                 json::Value{{"status", ok ? "ok" : "clock not synchronised"},
                             {"clock", std::string(ClockStateName(state))}}
                         .dump() +
                     "\n",
                 ""};
  }
  if (path == "/metrics") {
    if (!get) return methodNotAllowed("GET, HEAD");
    return Reply{200, "text/plain; version=0.0.4; charset=utf-8",
                 metrics_.Text(clock_->State(), log_->Syncs()), ""};
  }
  {
    // Reload replaces both documentPath_ and signer_.Document, so the path is compared and the
    // document copied into the reply under one shared lock.
    std::shared_lock lock(mu_);
    if (path == "/.well-known/did.json" || (!documentPath_.empty() && path == documentPath_)) {
      if (!get) return methodNotAllowed("GET, HEAD");
      return Reply{200, "application/did+json", signer_.Document, ""};
    }
  }
  metrics_.Refused(Refusal::kNotFound);
  return ErrorReply(404, "not found");
}

Reply Service::stamp(std::string_view body, std::string_view client) {
  const auto started = std::chrono::steady_clock::now();
  auto req = ParseRequest(body);
  if (!req) {
    metrics_.Refused(Refusal::kBadRequest);
    return ErrorReply(400, errors::Text(req.error()));
  }
  // Comes after parsing, so a malformed request gets 400 whatever the clock says.
  if (!options_.AllowUnsyncedClock && clock_->State() == ClockState::kUnsynchronised) {
    metrics_.Refused(Refusal::kClock);
    return ErrorReply(503, "clock not synchronised");
  }
  // Only a starting value, needed because the token is assigned inside the locked block but used
  // after it.
  errors::Result<timestamp::TimestampProof> token = errors::Fail(errors::Plain("no key"));
  std::string serial;
  {
    // The time is read under the lock a key switch takes alone: no token
    // of the old key is dated after its deactivation.
    std::shared_lock lock(mu_);
    const std::string time = text::FormatMicros(clock_->Now());
    token = timestamp::IssueToken(
        timestamp::Token{req->MessageImprint, req->HashAlgorithm, time, req->Nonce},
        signer_.VerificationMethod, *signer_.Key);
    // With Instance "a" and suffix "x" the first serial is "a-x-1"; with no Instance it is "x-1".
    // Signers share the lock, so the counter is atomic. It also rises when signing fails, so
    // numbers can be skipped but are not reused within a run.
    serial =
        fmt::format("{}{}{}-{}", signer_.Config.Instance,
                    signer_.Config.Instance.empty() ? "" : "-", options_.InstanceSuffix, ++serial_);
  }
  if (!token) {
    metrics_.Refused(Refusal::kInternal);
    return ErrorReply(500, "signing failed");
  }
  const std::string line = json::Value{
      {"serial", serial},
      {"time", token->Time},
      {"messageImprint", token->MessageImprint},
      {"nonce", token->Nonce},
      {"verificationMethod", token->VerificationMethod},
      {"proofValue", token->ProofValue},
      {"client",
       std::string(client)}}.dump();
  // Append waits for the disk, so it runs after the lock is released and does not hold up a key
  // switch. If it fails the token is dropped: the client gets no token whose line is not durable.
  if (auto st = log_->Append(line); !st) {
    metrics_.Refused(Refusal::kInternal);
    return ErrorReply(500, "audit log unavailable");
  }
  // The time measured includes the wait for the audit log's sync.
  metrics_.Issued(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return Reply{200, "application/json", json::Encode(*token, json::kCompactHTML), ""};
}

}  // namespace sealwick::tsa
