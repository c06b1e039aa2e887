// SPDX-License-Identifier: Apache-2.0
// How far apart the times of several tokens lie, and their order by time.
#include <algorithm>

#include "timestamp/timestamp.h"

namespace sealwick::timestamp {

// Measures how far apart token times lie and puts tokens in order of time, reading each Time as
// RFC 3339 text. Spread needs every time to parse and fails at the first that does not, while
// SortByTime keeps such tokens and moves them to the end. Both work on the caller's pointers, so a
// result is good only while those tokens live.
errors::Result<SpreadResult> Spread(std::span<const TimestampProof* const> tokens) {
  if (tokens.empty()) return errors::Fail(errors::New("no timestamp tokens"));
  SpreadResult r;
  text::Instant earliest, latest;
  for (size_t i = 0; i < tokens.size(); ++i) {
    auto t = text::ParseRFC3339(tokens[i]->Time);
    if (!t)
      return errors::Fail(errors::Errorf("token %d time %q: %w", i, tokens[i]->Time, t.error()));
    // Strict comparisons keep the first of equal times.
    if (i == 0 || *t < earliest) {
      earliest = *t;
      r.Earliest = tokens[i];
    }
    if (i == 0 || *t > latest) {
      latest = *t;
      r.Latest = tokens[i];
    }
  }
  r.Spread = text::Sub(latest, earliest);
  return r;
}

void SortByTime(std::vector<const TimestampProof*>& tokens) {
  struct Keyed {
    const TimestampProof* token;
    bool readable;
    text::Instant at;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(tokens.size());
  for (const TimestampProof* t : tokens) {
    auto at = text::ParseRFC3339(t->Time);
    keyed.push_back({t, at.has_value(), at ? *at : text::Instant{}});
  }
  // Two unreadable tokens compare as equal and keep their order: 12:05, bad, 12:01 comes out as
  // 12:01, 12:05, bad.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.readable && (!b.readable || a.at < b.at);
  });
  for (size_t i = 0; i < keyed.size(); ++i) tokens[i] = keyed[i].token;
}

}  // namespace sealwick::timestamp
