// SPDX-License-Identifier: Apache-2.0
#include "text/duration.h"

#include <cstdint>
#include <limits>

namespace sealwick::text {
namespace {

// Quotes the whole input as the caller gave it, not the part still unread, which is why
// ParseDuration keeps orig beside s.
errors::Error invalid(std::string_view orig) {
  return errors::Errorf("time: invalid duration %q", std::string(orig));
}

// nanos is the length of one unit in nanoseconds. Names are matched byte for byte, so both
// spellings of the micro sign need their own entry.
struct Unit {
  std::string_view name;
  uint64_t nanos;
};

// clang-format off
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xc2\xb5s", 1000},  // µ (micro sign)
    {"\xce\xbcs", 1000},  // μ (Greek mu)
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60ull * 1000000000},
    {"h", 3600ull * 1000000000},
};
// clang-format on

// Writes v into the end of buf (before *pos) with prec fractional digits,
// dropping trailing zeros and a bare point; returns v / 10^prec.
uint64_t fmtFrac(char* buf, int* pos, uint64_t v, int prec) {
  bool print = false;
  // Digits come off the low end and are written right to left. For v = 1500000 and prec = 6 the
  // five zeros are dropped, "5" and then "." are written, and 1 is returned for fmtInt to put in
  // front.
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--*pos] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--*pos] = '.';
  return v;
}

void fmtInt(char* buf, int* pos, uint64_t v) {
  // The loop below writes nothing for zero, so "0" is written here.
  if (v == 0) {
    buf[--*pos] = '0';
    return;
  }
  while (v > 0) {
    buf[--*pos] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

errors::Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "+0" and "-0" pass too. Any other number needs a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return errors::Fail(invalid(orig));
  uint64_t total = 0;
  // The most negative duration has no positive counterpart.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return errors::Fail(invalid(orig));
    // Integer part.
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Tests whether whole * 10 + digit would pass the limit without computing it. The scan goes
      // on after an overflow so that i still ends behind the digits.
      if (whole > (limit - (s[i] - '0')) / 10)
        overflow = true;
      else
        whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      ++i;
    }
    if (overflow) return errors::Fail(invalid(orig));
    bool hadWhole = i > 0;
    // Fraction.
    uint64_t frac = 0;
    double scale = 1;
    bool hadFrac = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Fraction digits that no longer fit are skipped rather than refused. scale grows only
        // with digits kept, so frac / scale remains the fraction read.
        if (frac <= (limit - 9) / 10) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
        ++i;
      }
      hadFrac = i > start;
    }
    // "5." and ".5" are both accepted; a lone point is not.
    if (!hadWhole && !hadFrac) return errors::Fail(invalid(orig));
    s.remove_prefix(i);
    // Unit: the longest run of non-digit, non-point characters.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0)
      return errors::Fail(errors::Errorf("time: missing unit in duration %q", std::string(orig)));
    // A sign inside the text ends up in the unit name: "1h-30m" yields the unit "h-" and fails as
    // unknown.
    std::string_view unitName = s.substr(0, u);
    s.remove_prefix(u);
    const Unit* unit = nullptr;
    for (const Unit& cand : kUnits)
      if (cand.name == unitName) unit = &cand;
    if (!unit)
      return errors::Fail(errors::Errorf("time: unknown unit %q in duration %q",
                                         std::string(unitName), std::string(orig)));
    // Dividing the limit keeps the multiplication on the next line from overflowing.
    if (whole > limit / unit->nanos) return errors::Fail(invalid(orig));
    uint64_t v = whole * unit->nanos;
    if (frac > 0) {
      // For "2.5h" frac is 5 and scale is 10, so 5 * (3600000000000 / 10) adds 30 minutes to the 2
      // hours. Parts of a nanosecond are cut off: "0.5ns" gives 0.
      v += static_cast<uint64_t>(static_cast<double>(frac) *
                                 (static_cast<double>(unit->nanos) / scale));
      if (v > limit) return errors::Fail(invalid(orig));
    }
    total += v;
    if (total > limit) return errors::Fail(invalid(orig));
  }
  // Negated while unsigned, because the magnitude of the smallest int64_t does not fit in a signed
  // value.
  return Duration(static_cast<int64_t>(neg ? 0 - total : total));
}

std::string FormatDuration(Duration d) {
  // The text is built from the end of the buffer backwards, with pos at its first character. The
  // longest result, "-2562047h47m16.854775808s", takes 25 bytes.
  char buf[32];
  int pos = sizeof buf;
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating n itself would overflow for the smallest int64_t; the unsigned subtraction gives its
  // magnitude.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (u < 1000000000ull) {
    // Below one second: a decimal number of the largest fitting small unit.
    int prec = 0;
    const char* unit;
    if (u == 0) return "0s";
    if (u < 1000ull) {
      unit = "ns";
    } else if (u < 1000000ull) {
      prec = 3;
      unit = "\xc2\xb5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string suffix(unit);
    pos -= static_cast<int>(suffix.size());
    suffix.copy(buf + pos, suffix.size());
    u = fmtFrac(buf, &pos, u, prec);
    fmtInt(buf, &pos, u);
  } else {
    buf[--pos] = 's';
    // For 90 minutes this leaves 5400 whole seconds: "0s" is written, then "30m" from the
    // remaining 90 minutes, then "1h". Lower units are kept even when zero.
    u = fmtFrac(buf, &pos, u, 9);
    fmtInt(buf, &pos, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--pos] = 'm';
      fmtInt(buf, &pos, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--pos] = 'h';
        fmtInt(buf, &pos, u);
      }
    }
  }
  if (neg) buf[--pos] = '-';
  return std::string(buf + pos, sizeof buf - static_cast<size_t>(pos));
}

}  // namespace sealwick::text
