// SPDX-License-Identifier: Apache-2.0
#include <fmt/format.h>

#include "tsa/tsa.h"

namespace sealwick::tsa {
namespace {

// Counts issued tokens and their latency, and renders them with the refusal counts and the
// caller's clock state and sync count as Prometheus text. Issued puts each token in one bucket;
// Text adds the buckets up as it prints. These names label refused_ by position, so they must keep
// the order of Refusal.
constexpr std::array<std::string_view, static_cast<size_t>(Refusal::kCount)> kReasons = {
    "body_too_large", "bad_request",          "method_not_allowed",
    "not_found",      "clock_unsynchronised", "internal"};

}  // namespace

void Metrics::Issued(double seconds) {
  ++issued_;
  // Stops at the first bound not below seconds, or one past the last, the +Inf slot. With bounds
  // 0.1 and 0.5, say, 0.1 goes to slot 0, 0.3 to slot 1 and 2 to slot 2.
  size_t i = 0;
  while (i < kBuckets.size() && seconds > kBuckets[i]) ++i;
  buckets_[i]++;
  // Kept in whole microseconds, the rest cut off: 0.0123456 s adds 12345.
  sumMicros_ += static_cast<uint64_t>(seconds * 1e6);
}

std::string Metrics::Text(ClockState clock, uint64_t syncs) const {
  std::string out;
  out += "# HELP sealwick_tsa_tokens_issued_total Tokens signed and answered.\n";
  out += "# TYPE sealwick_tsa_tokens_issued_total counter\n";
  out += fmt::format("sealwick_tsa_tokens_issued_total {}\n", issued_.load());
  out += "# HELP sealwick_tsa_requests_refused_total Requests refused, by reason.\n";
  out += "# TYPE sealwick_tsa_requests_refused_total counter\n";
  for (size_t i = 0; i < kReasons.size(); ++i)
    out += fmt::format("sealwick_tsa_requests_refused_total{{reason=\"{}\"}} {}\n", kReasons[i],
                       refused_[i].load());
  out += "# HELP sealwick_tsa_token_seconds Time from request to durable token.\n";
  out += "# TYPE sealwick_tsa_token_seconds histogram\n";
  // The format wants each bucket to include the smaller ones: slots holding 3, 2, 1 print as 3, 5,
  // 6.
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    cumulative += buckets_[i].load();
    out +=
        fmt::format("sealwick_tsa_token_seconds_bucket{{le=\"{}\"}} {}\n", kBuckets[i], cumulative);
  }
  cumulative += buckets_[kBuckets.size()].load();
  out += fmt::format("sealwick_tsa_token_seconds_bucket{{le=\"+Inf\"}} {}\n", cumulative);
  out += fmt::format("sealwick_tsa_token_seconds_sum {:.6f}\n",
                     static_cast<double>(sumMicros_.load()) / 1e6);
  // Taken from the buckets rather than issued_, so it equals the +Inf line even if a token is
  // counted meanwhile.
  out += fmt::format("sealwick_tsa_token_seconds_count {}\n", cumulative);
  out += "# HELP sealwick_tsa_audit_syncs_total Data syncs of the audit log.\n";
  out += "# TYPE sealwick_tsa_audit_syncs_total counter\n";
  out += fmt::format("sealwick_tsa_audit_syncs_total {}\n", syncs);
  out += "# HELP sealwick_tsa_clock_synchronised 1 synchronised, 0 not, -1 unknown.\n";
  out += "# TYPE sealwick_tsa_clock_synchronised gauge\n";
  out += fmt::format("sealwick_tsa_clock_synchronised {}\n", clock == ClockState::kSynchronised ? 1
                                                             : clock == ClockState::kUnsynchronised
                                                                 ? 0
                                                                 : -1);
  return out;
}

}  // namespace sealwick::tsa
