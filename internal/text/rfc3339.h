// SPDX-License-Identifier: Apache-2.0
// RFC 3339 date-times as documents and timestamp authorities write them:
// "2026-01-02T15:04:05Z", with an optional fraction of a second ("." or ","
// and digits, of which the first nine count) and a zone of "Z" or ±hh:mm.
// Moments are kept as seconds and nanoseconds since the Unix epoch so that
// any four-digit year fits and moments in different zones compare directly.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "text/duration.h"

namespace sealwick::text {

struct Instant {
  int64_t sec = 0;   // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;  // 0 ..= 999,999,999

  auto operator<=>(const Instant&) const = default;
  bool operator==(const Instant&) const = default;
};

errors::Result<Instant> ParseRFC3339(std::string_view s);

// a - b, saturated to the range of Duration.
Duration Sub(const Instant& a, const Instant& b);

Instant FromUnixNanos(int64_t nanos);
Instant Now();

// "2024-03-05T08:09:10.000123Z" (microseconds, truncated) and
// "2024-03-05T08:09:10Z".
std::string FormatMicros(const Instant& t);
std::string FormatSeconds(const Instant& t);

}  // namespace sealwick::text
