// SPDX-License-Identifier: Apache-2.0
// Timestamping with several authorities. Every authority is asked at the
// same time, one job each on the pool's workers, for a token over the value;
// the policy (mode, required flags, drift bound) then decides which tokens
// are kept, or whether the whole request fails. Each job writes only its own
// slot and the slots are read after the latch says every job is done.
#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "sync/sync.h"
#include "text/format.h"
#include "timestamp/timestamp.h"

namespace sealwick::timestamp {
namespace {

struct Outcome {
  config::TSAAuthority auth;
  std::optional<TimestampProof> proof;
  errors::Error err;
};

// The disagreement is shown to the millisecond, halves rounded up.
std::string spreadText(text::Duration spread) {
  using std::chrono::milliseconds;
  auto ns = spread.count();
  auto rounded = ns >= 0 ? (ns + 500000) / 1000000 : -((-ns + 500000) / 1000000);
  return text::FormatDuration(milliseconds(rounded));
}

}  // namespace

Policy PolicyOf(const config::Config* config) {
  Policy p;
  p.Mode = config::TSAMode(config);
  p.Timeout = config::TSATimeout(config);
  p.MaxDrift = config::TSAMaxDrift(config);
  return p;
}

std::string tsaDID(std::string_view verificationMethod) {
  return std::string(verificationMethod.substr(0, verificationMethod.find('#')));
}

Pool::Pool(http::TLSRoots roots, size_t perAuthority)
    : roots_(std::move(roots)), perAuthority_(std::max<size_t>(1, perAuthority)) {}

Pool::~Pool() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
}

size_t Pool::ThreadsStarted() const {
  std::lock_guard lock(mu_);
  return started_;
}

void Pool::Submit(const std::string& endpoint, Job job) {
  std::unique_lock lock(mu_);
  Authority& a = authorities_[endpoint];
  a.queue.push_back(std::move(job));
  // A job waiting beyond the idle workers gets a worker of its own, up to
  // the bound; past it, jobs wait their turn in the queue.
  if (a.queue.size() > a.idle && a.workers < perAuthority_) {
    try {
      threads_.emplace_back([this, &a] { work(a); });
      ++a.workers;
      ++started_;
    } catch (const std::system_error&) {
      if (a.workers == 0) {
        // No thread to spare and none to wait for: ask from here instead.
        Job here = std::move(a.queue.back());
        a.queue.pop_back();
        lock.unlock();
        here();
        return;
      }
    }
  }
  lock.unlock();
  changed_.notify_all();
}

void Pool::work(Authority& a) {
  std::unique_lock lock(mu_);
  for (;;) {
    ++a.idle;
    changed_.wait(lock, [&] { return !a.queue.empty() || closing_; });
    --a.idle;
    if (a.queue.empty()) return;  // closing, nothing left
    Job job = std::move(a.queue.front());
    a.queue.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

errors::Result<Stamps> RequestTimestamps(const std::vector<config::TSAAuthority>& authorities,
                                         const Policy& policy, std::string_view value,
                                         const DIDResolver& resolver, Pool& pool) {
  Stamps out;
  if (policy.Skip) {
    out.Skipped = "--no-timestamp";
    return out;
  }
  if (policy.Mode == "off" && !policy.Require) {
    out.Skipped = "disabled in config (tsa.mode = off)";
    return out;
  }
  const bool strict = policy.Require || policy.Mode == "required";
  const text::Duration timeLimit = policy.Timeout;

  std::vector<Outcome> slots(authorities.size());
  sync::Latch done(static_cast<std::ptrdiff_t>(authorities.size()));
  for (size_t i = 0; i < authorities.size(); ++i) {
    pool.Submit(authorities[i].Endpoint,
                [&slots, &value, &resolver, &done, &pool, i, &auth = authorities[i], timeLimit] {
                  // Each job's deadline starts with its exchange and belongs to no caller.
                  const http::Context deadline = http::Context().WithTimeout(timeLimit);
                  http::Client client(timeLimit, pool.Roots());
                  auto token = RequestTimestamp(deadline, value, auth.Endpoint, timeLimit, auth.DID,
                                                &resolver, client);
                  Outcome& slot = slots[i];
                  slot.auth = auth;
                  if (token)
                    slot.proof = std::move(*token);
                  else
                    slot.err = token.error();
                  done.CountDown();
                });
  }
  done.Wait();

  std::vector<const TimestampProof*> accepted;
  for (const Outcome& o : slots) {
    if (!o.proof) {
      std::string failure = o.auth.DID + ": " + errors::Text(o.err);
      if (strict || o.auth.Required)
        return errors::Fail(
            errors::Newf("trusted timestamp required but unavailable (%s); pass --no-timestamp to "
                         "sign without one",
                         failure));
      out.Warnings.push_back(std::move(failure));
      continue;
    }
    accepted.push_back(&*o.proof);
  }

  if (accepted.empty()) {
    for (size_t i = 0; i < out.Warnings.size(); ++i)
      out.Skipped += (i ? "; " : "") + out.Warnings[i];
    out.Warnings.clear();
    return out;
  }

  auto spread = Spread(accepted);
  if (!spread)
    return errors::Fail(errors::Wrap(spread.error(), "trusted timestamp has an unreadable time"));
  if (accepted.size() >= 2 && spread->Spread > policy.MaxDrift) {
    std::string message = text::Format(
        "timestamp authorities disagree by %s (%s says %s, %s says %s); one is faulty or lying",
        spreadText(spread->Spread), tsaDID(spread->Earliest->VerificationMethod),
        spread->Earliest->Time, tsaDID(spread->Latest->VerificationMethod), spread->Latest->Time);
    if (strict) return errors::Fail(errors::New(message));
    out.Skipped = std::move(message);
    out.Warnings.clear();
    return out;
  }

  SortByTime(accepted);
  for (const TimestampProof* t : accepted) out.Tokens.push_back(*t);
  return out;
}

}  // namespace sealwick::timestamp
