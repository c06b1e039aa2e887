// The timestamping step of signing one file. Every configured authority is
// asked at the same time, one task each, for a token over the manifest
// signature; the policy (mode, required flags, drift bound) then decides
// which tokens the document carries, or whether the file fails. Each task
// writes only its own slot and the slots are read after all tasks have been
// joined, so no lock is needed.
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "config/tsa.h"
#include "didcore/resolve.h"
#include "http/context.h"
#include "signer/signer.h"
#include "signer/tsa_resolver.h"
#include "text/duration.h"

namespace sealwick::signer {
namespace {

errors::Result<didcore::DIDDocument> resolveWithoutFallbackFile(const std::string& did) {
  auto resolved = didcore::ResolveDID(did);
  if (!resolved) return errors::Fail(resolved.error());
  return std::move(resolved->Document);
}

std::shared_mutex resolverMu;
timestamp::DIDResolver& resolverSlot() {
  static timestamp::DIDResolver slot;
  return slot;
}

struct Outcome {
  config::TSAAuthority auth;
  std::optional<vrfy::TimestampProof> proof;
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

timestamp::DIDResolver tsaResolver() {
  std::shared_lock lock(resolverMu);
  if (resolverSlot()) return resolverSlot();
  return resolveWithoutFallbackFile;
}

void setTSAResolver(timestamp::DIDResolver resolver) {
  std::unique_lock lock(resolverMu);
  resolverSlot() = std::move(resolver);
}

std::string tsaDID(std::string_view verificationMethod) {
  return std::string(verificationMethod.substr(0, verificationMethod.find('#')));
}

errors::Status addTrustedTimestamps(const Signer& s, vrfy::VrfyDocument& doc, SignResult& result,
                                    const SignOptions& options) {
  const std::string mode = config::TSAMode(&s.Config);
  const std::vector<config::TSAAuthority> authorities = config::TSAAuthorities(&s.Config);
  for (const auto& a : authorities) result.TSAEndpoints.push_back(a.Endpoint);
  result.TSAEndpoint = authorities.empty() ? std::string() : authorities.front().Endpoint;

  if (options.NoTimestamp) {
    result.TimestampSkipped = "--no-timestamp";
    return {};
  }
  if (mode == "off" && !options.RequireTimestamp) {
    result.TimestampSkipped = "disabled in config (tsa.mode = off)";
    return {};
  }
  const bool strict = options.RequireTimestamp || mode == "required";
  const text::Duration limit = config::TSATimeout(&s.Config);
  const std::string value = doc.ManifestProof.ProofValue;
  const timestamp::DIDResolver resolver = tsaResolver();

  std::vector<Outcome> slots(authorities.size());
  std::vector<std::thread> tasks;
  tasks.reserve(authorities.size());
  for (size_t i = 0; i < authorities.size(); ++i) {
    auto task = [&slots, &value, &resolver, i, auth = authorities[i], limit] {
      // Each task's deadline starts with the task and belongs to no caller.
      const http::Context deadline = http::Context().WithTimeout(limit);
      auto token = timestamp::RequestTimestamp(deadline, value, auth.Endpoint, limit, auth.DID,
                                               &resolver, nullptr);
      Outcome& slot = slots[i];
      slot.auth = auth;
      if (token) slot.proof = std::move(*token);
      else slot.err = token.error();
    };
    try {
      tasks.emplace_back(task);
    } catch (const std::system_error&) {
      // No thread to spare: ask this authority here instead of failing it.
      task();
    }
  }
  for (auto& t : tasks) t.join();

  std::vector<std::string> warnings;
  std::vector<const vrfy::TimestampProof*> accepted;
  for (const Outcome& o : slots) {
    if (!o.proof) {
      std::string failure = o.auth.DID + ": " + errors::Text(o.err);
      if (strict || o.auth.Required)
        return errors::Fail(errors::Newf(
            "trusted timestamp required but unavailable (%s); pass --no-timestamp to sign without one",
            failure));
      warnings.push_back(std::move(failure));
      continue;
    }
    accepted.push_back(&*o.proof);
  }

  if (accepted.empty()) {
    std::string joined;
    for (size_t i = 0; i < warnings.size(); ++i) joined += (i ? "; " : "") + warnings[i];
    result.TimestampSkipped = joined;
    return {};
  }

  auto spread = timestamp::Spread(accepted);
  if (!spread) return errors::Fail(errors::Wrap(spread.error(), "trusted timestamp has an unreadable time"));
  if (accepted.size() >= 2 && spread->Spread > config::TSAMaxDrift(&s.Config)) {
    std::string message = text::Format(
        "timestamp authorities disagree by %s (%s says %s, %s says %s); one is faulty or lying",
        spreadText(spread->Spread), tsaDID(spread->Earliest->VerificationMethod), spread->Earliest->Time,
        tsaDID(spread->Latest->VerificationMethod), spread->Latest->Time);
    if (strict) return errors::Fail(errors::New(message));
    result.TimestampSkipped = message;
    return {};
  }

  timestamp::SortByTime(accepted);
  for (const vrfy::TimestampProof* t : accepted) {
    doc.TimestampProofs.push_back(*t);
    result.Timestamps.push_back(*t);
  }
  result.Timestamp = result.Timestamps.front();
  result.TimestampWarnings = std::move(warnings);
  return {};
}

}  // namespace sealwick::signer
