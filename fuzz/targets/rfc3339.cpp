// SPDX-License-Identifier: Apache-2.0
// RFC 3339 times from tokens, DID documents and sidecars. Two halves: any
// text that parses prints (in UTC) as text that parses to the same moment;
// and a date-time built from the input's fields is accepted exactly when the
// calendar has that day, at the moment the standard library's calendar
// gives.
#include "text/rfc3339.h"

#include <chrono>

#include "harness.h"

using namespace sealwick;

namespace {

void roundTrip(const text::Instant& t, std::string_view from) {
  // Printing covers years 0000-9999; an offset can move a moment past them.
  const text::Instant first = *text::ParseRFC3339("0000-01-01T00:00:00Z");
  const text::Instant last = *text::ParseRFC3339("9999-12-31T23:59:59.999999999Z");
  if (t < first || t > last) return;
  const std::string micros = text::FormatMicros(t);
  auto back = text::ParseRFC3339(micros);
  if (!back) fuzz::Fail("printed time does not parse", micros + " from " + fuzz::Quote(from));
  fuzz::Check(back->sec == t.sec && back->nsec == t.nsec / 1000 * 1000,
              "printed time reads back as another moment");
  auto seconds = text::ParseRFC3339(text::FormatSeconds(t));
  fuzz::Check(seconds && seconds->sec == t.sec && seconds->nsec == 0, "whole seconds round trip");
}

std::string twoDigits(unsigned v) {
  return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

void fields(fuzz::Input& in) {
  const unsigned year = static_cast<unsigned>(in.Bits(2)) % 10000;
  const unsigned month = in.Byte() % 14;
  const unsigned day = in.Byte() % 33;
  const unsigned hour = in.Byte() % 25, minute = in.Byte() % 61, second = in.Byte() % 61;
  const unsigned zoneHours = in.Byte() % 25, zoneMinutes = in.Byte() % 61;
  const uint8_t zone = in.Byte();
  const uint32_t nanos = static_cast<uint32_t>(in.Bits(4) % 1000000000);

  std::string s = std::to_string(year);
  s.insert(0, 4 - s.size(), '0');
  s += "-" + twoDigits(month) + "-" + twoDigits(day) + "T" + twoDigits(hour) + ":" +
       twoDigits(minute) + ":" + twoDigits(second);
  if (zone & 1) {
    std::string frac = std::to_string(nanos);
    s += "." + std::string(9 - frac.size(), '0') + frac;
  }
  int offset = 0;
  switch (zone >> 1 & 3) {
    case 0:
      s += "Z";
      break;
    case 1:
    case 2:
      s += (zone >> 1 & 3) == 1 ? "+" : "-";
      s += twoDigits(zoneHours) + ":" + twoDigits(zoneMinutes);
      offset = (zone >> 1 & 3) == 1 ? 1 : -1;
      break;
    default:
      s += "z";  // lower case is not accepted
  }

  namespace chr = std::chrono;
  const chr::year_month_day date{chr::year(static_cast<int>(year)), chr::month(month),
                                 chr::day(day)};
  const bool valid = date.ok() && hour < 24 && minute < 60 && second < 60 && (zone >> 1 & 3) != 3 &&
                     (offset == 0 || (zoneHours < 24 && zoneMinutes < 60));
  auto parsed = text::ParseRFC3339(s);
  if (parsed.has_value() != valid) {
    fuzz::Fail(valid ? "valid time refused" : "invalid time accepted", s);
  }
  if (!parsed) return;
  const int64_t expected = chr::sys_days(date).time_since_epoch().count() * 86400 + hour * 3600 +
                           minute * 60 + second -
                           offset * static_cast<int64_t>(zoneHours * 3600 + zoneMinutes * 60);
  fuzz::Check(parsed->sec == expected, "seconds differ from the calendar's: " + s);
  fuzz::Check(parsed->nsec == static_cast<int32_t>(zone & 1 ? nanos : 0), "nanoseconds: " + s);
  roundTrip(*parsed, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  if (auto t = text::ParseRFC3339(text)) {
    fuzz::Check(t->nsec >= 0 && t->nsec < 1000000000, "nanoseconds out of range");
    roundTrip(*t, text);
  }
  fuzz::Input in(data, size);
  fields(in);
  return 0;
}
