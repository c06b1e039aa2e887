// SPDX-License-Identifier: Apache-2.0
// Effective timestamp-authority settings from the tsa block of config.json,
// defaults filled in. Every function accepts a missing Config (nullptr) and
// then behaves as for a Config without a tsa block; none fails.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.h"

namespace sealwick::config {

inline constexpr std::string_view kProdTSAEndpoint = "https://tsa.sealwick.example/timestamp";
inline constexpr std::string_view kDevTSAEndpoint = "https://tsa.dev.sealwick.example/timestamp";
inline constexpr std::chrono::milliseconds kDefaultTSATimeout{10000};
inline constexpr std::chrono::seconds kDefaultTSAMaxDrift{60};
// Longer time-outs are cut to this: an exchange that has not ended after
// ten minutes will not end usefully, and the deadline arithmetic stays far
// from overflowing.
inline constexpr std::chrono::minutes kMaxTSATimeout{10};

// The authorities to ask, in asking order; never empty.
std::vector<TSAAuthority> TSAAuthorities(const Config* config);
// "off", "best-effort" or "required".
std::string TSAMode(const Config* config);
// timeoutMs, at most kMaxTSATimeout.
std::chrono::nanoseconds TSATimeout(const Config* config);
std::chrono::nanoseconds TSAMaxDrift(const Config* config);
// The endpoint for the environment the configuration records.
std::string defaultTSAEndpoint(const Config* config);

// did:web DID of a URL's host (port kept, ':' as %3A, lower case), or empty
// when the text is not a URL with a host.
std::string DIDWebForURL(std::string_view url);

}  // namespace sealwick::config
