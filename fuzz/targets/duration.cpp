// SPDX-License-Identifier: Apache-2.0
// Durations from settings and the environment (SEALWICK_CACHE_MAX_AGE):
// whatever parses prints as text that parses to the same duration, and every
// duration's printed form reads back as itself.
#include "text/duration.h"

#include <limits>

#include "harness.h"

using namespace sealwick;

namespace {

void roundTrip(text::Duration d, std::string_view from) {
  const std::string printed = text::FormatDuration(d);
  auto back = text::ParseDuration(printed);
  if (!back)
    fuzz::Fail("printed duration does not parse",
               fuzz::Quote(printed) + " from " + fuzz::Quote(from));
  if (*back != d) {
    fuzz::Fail("printed duration reads back as another", fuzz::Quote(printed) + ": " +
                                                             std::to_string(d.count()) + " vs " +
                                                             std::to_string(back->count()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const auto nanos = static_cast<int64_t>(in.Bits(8));
  roundTrip(text::Duration(nanos), "nanoseconds " + std::to_string(nanos));

  const std::string_view text = in.Rest();
  auto d = text::ParseDuration(text);
  if (!d) return 0;
  roundTrip(*d, text);
  if (text.starts_with('-')) fuzz::Check(d->count() <= 0, "negative duration parsed as positive");
  if (!text.starts_with('-')) fuzz::Check(d->count() >= 0, "positive duration parsed as negative");
  return 0;
}
