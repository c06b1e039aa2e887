// Timestamping with several authorities. Every authority is asked at the
// same time, one task each, for a token over the value; the policy (mode,
// required flags, drift bound) then decides which tokens are kept, or
// whether the whole request fails. Each task writes only its own slot and
// the slots are read after all tasks have been joined, so no lock is needed.
#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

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

InFlightLimit::InFlightLimit(size_t perAuthority)
    : perAuthority_(std::max<size_t>(1, perAuthority)) {}

InFlightLimit::Place InFlightLimit::Enter(const std::string& endpoint) {
  std::unique_lock lock(mu_);
  Queue& q = queues_[endpoint];
  // Ticket t goes in once fewer than perAuthority_ of the tickets before it
  // are still out: tickets enter in order, and never more than the limit.
  const uint64_t ticket = q.issued++;
  changed_.wait(lock, [&] { return ticket < q.returned + perAuthority_; });
  return Place(this, endpoint);
}

void InFlightLimit::leave(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  ++queues_[endpoint].returned;
  changed_.notify_all();
}

InFlightLimit::Place::~Place() {
  if (limit_ != nullptr) limit_->leave(key_);
}

errors::Result<Stamps> RequestTimestamps(const std::vector<config::TSAAuthority>& authorities,
                                         const Policy& policy, std::string_view value,
                                         const DIDResolver& resolver, InFlightLimit* limit) {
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
  std::vector<std::thread> tasks;
  tasks.reserve(authorities.size());
  for (size_t i = 0; i < authorities.size(); ++i) {
    auto task = [&slots, &value, &resolver, i, auth = authorities[i], timeLimit, limit] {
      std::optional<InFlightLimit::Place> place;
      if (limit != nullptr) place.emplace(limit->Enter(auth.Endpoint));
      // Each task's deadline starts with its exchange and belongs to no caller.
      const http::Context deadline = http::Context().WithTimeout(timeLimit);
      auto token =
          RequestTimestamp(deadline, value, auth.Endpoint, timeLimit, auth.DID, &resolver, nullptr);
      Outcome& slot = slots[i];
      slot.auth = auth;
      if (token)
        slot.proof = std::move(*token);
      else
        slot.err = token.error();
    };
    try {
      tasks.emplace_back(task);
    } catch (const std::system_error&) {
      // No thread to spare: ask this authority here instead of failing it.
      task();
    }
  }
  for (auto& t : tasks) t.join();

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
