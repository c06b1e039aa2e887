// SPDX-License-Identifier: Apache-2.0
// Durations in the h/m/s notation used by settings and messages: "72h",
// "1h30m", "2.5h", "-1h", "0" parse; 72 hours print as "72h0m0s", 90 minutes
// as "1h30m0s", 1.5 milliseconds as "1.5ms".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace sealwick::text {

using Duration = std::chrono::nanoseconds;

// Units: ns, us (or µs / μs), ms, s, m, h. A sign may lead; several
// number-unit pairs add up; the bare number 0 is accepted. Days are not a unit.
errors::Result<Duration> ParseDuration(std::string_view s);

std::string FormatDuration(Duration d);

}  // namespace sealwick::text
