// SPDX-License-Identifier: Apache-2.0
#include "text/rfc3339.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

namespace sealwick::text {
namespace {

// Reads exactly n digits at pos and fails if the text is too short, so callers need no length
// check of their own for digits. Only the separators between them are guarded separately.
bool digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// month must be 1 to 12, since it indexes the table; ParseRFC3339 checks it before calling.
int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
  // shifted first to round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 era is 4 and doe is
  // 135080, and 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same eras and March-based years. Day 0 gives doy 306 and
// mp 10, which become 1 January, and the year is raised by one to 1970.
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

errors::Error bad(std::string_view s, std::string_view why) {
  return errors::Errorf("parsing time %q: %s", std::string(s), std::string(why));
}

}  // namespace

errors::Result<Instant> ParseRFC3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, &year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, &month) ||
      s.size() < 8 || s[7] != '-' || !digits(s, 8, 2, &day))
    return errors::Fail(bad(s, "malformed date"));
  // Only a capital "T" is accepted, and further down only a capital "Z".
  if (s.size() < 11 || s[10] != 'T') return errors::Fail(bad(s, "missing time"));
  if (!digits(s, 11, 2, &hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, &minute) ||
      s.size() < 17 || s[16] != ':' || !digits(s, 17, 2, &second))
    return errors::Fail(bad(s, "malformed time of day"));
  if (month < 1 || month > 12) return errors::Fail(bad(s, "month out of range"));
  if (day < 1 || day > daysIn(month, year)) return errors::Fail(bad(s, "day out of range"));
  // A leap second written as 60 is refused.
  if (hour > 23 || minute > 59 || second > 59)
    return errors::Fail(bad(s, "time of day out of range"));
  // The length of "YYYY-MM-DDTHH:MM:SS", all of which has been checked by now.
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    size_t start = ++pos;
    int used = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped, so the fraction is cut, not rounded, and
      // nanos stays within int32_t.
      if (used < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++used;
      }
      ++pos;
    }
    if (pos == start) return errors::Fail(bad(s, "empty fraction"));
    // Fills up to nine digits: ".5" becomes 500000000.
    for (; used < 9; ++used) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, &om))
      return errors::Fail(bad(s, "malformed zone offset"));
    if (oh > 23 || om > 59) return errors::Fail(bad(s, "zone offset out of range"));
    // The offset is what local time is ahead of UTC and is therefore subtracted at the end:
    // 02:00:00+02:00 is 00:00:00 UTC.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return errors::Fail(bad(s, "missing zone"));
  }
  if (pos != s.size()) return errors::Fail(bad(s, "extra text after the time"));
  int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return Instant{days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos};
}

Duration Sub(const Instant& a, const Instant& b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t ds = a.sec - b.sec;  // years 0000-9999 cannot overflow here
  // Differences beyond about 292 years are clamped to the ends of Duration. Stopping one second
  // short leaves room for the nanosecond difference, which is less than a second either way.
  if (ds > kMax / 1000000000 - 1) return Duration(kMax);
  if (ds < kMin / 1000000000 + 1) return Duration(kMin);
  return Duration(ds * 1000000000 + (a.nsec - b.nsec));
}

Instant FromUnixNanos(int64_t nanos) {
  int64_t sec = nanos / 1000000000;
  int64_t rem = nanos % 1000000000;
  // Division truncates toward zero, but nsec must not be negative. -1 becomes second -1 with
  // 999999999 nanoseconds.
  if (rem < 0) {
    rem += 1000000000;
    sec -= 1;
  }
  return Instant{sec, static_cast<int32_t>(rem)};
}

Instant Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return FromUnixNanos(ns.count());
}

namespace {
std::string formatDate(const Instant& t) {
  int64_t days = t.sec / 86400;
  int64_t secs = t.sec % 86400;
  // Times before 1970 leave a negative remainder. Second -1 turns into day -1 and 86399, printed
  // as 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(days, &y, &m, &d);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", y, m, d, secs / 3600,
                     secs / 60 % 60, secs % 60);
}
}  // namespace

std::string FormatMicros(const Instant& t) {
  // Nanoseconds below a microsecond are cut off, so the text is never later than t. Six digits
  // hold because nsec stays below 1000000000.
  return fmt::format("{}.{:06d}Z", formatDate(t), t.nsec / 1000);
}

std::string FormatSeconds(const Instant& t) {
  // The fraction is dropped without rounding.
  return formatDate(t) + "Z";
}

}  // namespace sealwick::text
