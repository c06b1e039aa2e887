// SPDX-License-Identifier: Apache-2.0
// Trusted timestamps: asking an authority for a token over a value, checking
// the token against the authority's published key, comparing the times of
// several tokens, and the policy for asking several authorities at once.
//
// The token travels as the `TimestampProof` record of the .vrfy document; an
// authority signs the canonical JSON of the four-member `Token` it contains.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/tsa.h"
#include "config/types.h"
#include "crypto/sign.h"
#include "didcore/document.h"
#include "didcore/resolve.h"
#include "errors/errors.h"
#include "http/client.h"
#include "json/json.h"
#include "text/duration.h"
#include "text/rfc3339.h"
#include "vrfy/document.h"

namespace sealwick::timestamp {

using vrfy::TimestampProof;

inline constexpr std::string_view kTokenType = "SealwickTimestamp2026";
inline constexpr std::string_view kHashAlgorithm = "SHA-256";

using didcore::DIDResolver;

// The content an authority signs.
struct Token {
  std::string MessageImprint;
  std::string HashAlgorithm;
  std::string Time;
  std::string Nonce;
};
constexpr auto Describe(json::Tag<Token>) {
  return json::Fields(json::Member("messageImprint", &Token::MessageImprint),
                      json::Member("hashAlgorithm", &Token::HashAlgorithm),
                      json::Member("time", &Token::Time), json::Member("nonce", &Token::Nonce));
}

// The request body.
struct Request {
  std::string MessageImprint;
  std::string HashAlgorithm;
  std::string Nonce;
};
constexpr auto Describe(json::Tag<Request>) {
  return json::Fields(json::Member("messageImprint", &Request::MessageImprint),
                      json::Member("hashAlgorithm", &Request::HashAlgorithm),
                      json::Member("nonce", &Request::Nonce));
}

// Lower-case hex SHA-256 of the value's bytes exactly as they stand. Fails
// only when the digest can't be computed; an empty imprint would match a
// token that carries none.
errors::Result<std::string> ImprintOf(std::string_view value);

// Asks one authority for a token over value and checks it. Errors are plain
// errors beginning with "tsa: "; a ResolveError stays reachable through them.
// The token must be signed by expectedDID; without one nothing is asked.
// resolver may be null; client carries the request (and the roots its
// server is checked against).
errors::Result<TimestampProof> RequestTimestamp(const http::Context& ctx, std::string_view value,
                                                std::string_view endpoint, text::Duration timeout,
                                                std::string_view expectedDID,
                                                const DIDResolver* resolver,
                                                const http::Client& client);

// The DID an authority signs as, learnt from one token: the token's
// verificationMethod names it, the DID must be of the endpoint's own host,
// and the token must verify against that DID's document.
errors::Result<std::string> DiscoverAuthorityDID(const http::Context& ctx,
                                                 std::string_view endpoint, text::Duration timeout,
                                                 const DIDResolver& resolver,
                                                 const http::Client& client);

// The checks an authority's answer (body) to a request carrying nonce and
// the imprint of value must pass, in the order RequestTimestamp reports
// them; the signature is checked only with a resolver.
errors::Result<TimestampProof> checkToken(std::string_view body, std::string_view nonce,
                                          std::string_view value, std::string_view expectedDID,
                                          const DIDResolver* resolver);

// A DID that could not be resolved.
class ResolveError final : public errors::ErrorValue {
 public:
  ResolveError(std::string did, errors::Error err) : DID(std::move(did)), Err(std::move(err)) {}
  std::string Error() const override;
  std::shared_ptr<const errors::ErrorValue> Unwrap() const override { return Err; }

  const std::string DID;
  const std::shared_ptr<const errors::ErrorValue> Err;
};

errors::Result<text::Instant> VerifyTimestamp(const TimestampProof& token, std::string_view value,
                                              const DIDResolver& resolver);

// The signature check of VerifyTimestamp without the imprint: the token's
// key must be one doc lists as valid at the token's time and must have
// signed the token's content. An authority checks its own audit log so.
errors::Result<text::Instant> VerifyTokenSignature(const TimestampProof& token,
                                                   const didcore::DIDDocument& doc);

// The one way a token is made: the signature over the canonical JSON of
// content with key, and the token carrying it as verificationMethod says.
errors::Result<std::string> SignToken(const Token& content, std::span<const uint8_t, 64> key);
errors::Result<TimestampProof> IssueToken(const Token& content, std::string_view verificationMethod,
                                          const crypto::Ed25519Key& key);

struct SpreadResult {
  text::Duration Spread{0};
  const TimestampProof* Earliest = nullptr;
  const TimestampProof* Latest = nullptr;
};
errors::Result<SpreadResult> Spread(std::span<const TimestampProof* const> tokens);
void SortByTime(std::vector<const TimestampProof*>& tokens);

// How several authorities are asked and their tokens kept: the settings of
// config.json and the call's own demands.
struct Policy {
  std::string Mode = "best-effort";                       // "off", "best-effort" or "required"
  text::Duration Timeout = config::kDefaultTSATimeout;    // one authority's exchange
  text::Duration MaxDrift = config::kDefaultTSAMaxDrift;  // between accepted tokens
  bool Skip = false;                                      // ask no authority at all
  bool Require = false;  // every authority is required, also in mode "off"
};

// The mode, time-out and drift bound a configuration sets (nullptr: defaults).
Policy PolicyOf(const config::Config* config);

struct Stamps {
  std::vector<TimestampProof> Tokens;  // the accepted tokens, earliest first
  // Failures of authorities while others succeeded; only beside tokens.
  std::vector<std::string> Warnings;
  // Why no token is kept: "--no-timestamp", the mode, the joined failures or
  // the authorities' disagreement; empty when there are tokens.
  std::string Skipped;
};

// Requests to each authority in flight at once, over every file of a run.
inline constexpr size_t kRequestsPerAuthority = http::kMaxTransfersPerOrigin;

// The workers that carry a run's requests to the authorities: per authority
// (endpoint) one queue and at most perAuthority threads, started as requests
// arrive and kept until the pool goes, so a run starts at most that many
// threads per authority however many files it signs. Requests to one
// authority start in the order they were submitted and never more than
// perAuthority at once: this is the one bound on them.
class Pool {
 public:
  using Job = std::function<void()>;

  // roots: what the authorities' servers are checked against.
  explicit Pool(http::TLSRoots roots = {}, size_t perAuthority = kRequestsPerAuthority);
  // Runs what was submitted, then joins the workers.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues job for endpoint's workers. When no worker can be started for
  // an authority that has none, job runs here, on the caller's thread.
  void Submit(const std::string& endpoint, Job job);

  const http::TLSRoots& Roots() const { return roots_; }
  // Threads started so far, over all authorities.
  size_t ThreadsStarted() const;

 private:
  struct Authority {
    std::deque<Job> queue;
    size_t workers = 0;
    size_t idle = 0;  // workers waiting for a job
  };
  void work(Authority& a);

  const http::TLSRoots roots_;
  const size_t perAuthority_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool closing_ = false;
  size_t started_ = 0;
  std::map<std::string, Authority, std::less<>> authorities_;
  std::vector<std::thread> threads_;
};

// Asks every authority at once (through pool's workers) for a token over
// value, each exchange bounded by policy.Timeout from the moment a worker
// takes it, and applies the policy: a failure is fatal when the policy is
// strict (Require or mode "required") or the authority is required, else a
// warning; tokens further apart than MaxDrift are all dropped, or fail the
// request when strict. resolver is called from several threads at once.
errors::Result<Stamps> RequestTimestamps(const std::vector<config::TSAAuthority>& authorities,
                                         const Policy& policy, std::string_view value,
                                         const DIDResolver& resolver, Pool& pool);

// The message to show for an authority's answer other than 200: the "error"
// member of a JSON body, else the body trimmed and cut to 200 bytes.
std::string errorText(std::string_view body);

// Everything before the first "#" of a verification method reference.
std::string tsaDID(std::string_view verificationMethod);

}  // namespace sealwick::timestamp
