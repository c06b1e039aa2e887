// SPDX-License-Identifier: Apache-2.0
#include "text/rfc3339.h"

#include <gtest/gtest.h>

namespace sealwick::text {
namespace {

// sec counts from the Unix epoch and may be negative; nsec is added to it, so half a second before
// 1970 is sec -1 with nsec 500000000.
struct TimeCase {
  std::string in;
  int64_t sec;
  int32_t nsec;
};

class RFC3339Test : public ::testing::TestWithParam<TimeCase> {};

TEST_P(RFC3339Test, Reads) {
  auto got = ParseRFC3339(GetParam().in);
  ASSERT_TRUE(got) << got.error()->Error();
  EXPECT_EQ(got->sec, GetParam().sec);
  EXPECT_EQ(got->nsec, GetParam().nsec);
}

// An offset is subtracted to reach UTC: 11:00 at +01:00 and 09:30 at -00:30 are both 10:00Z.
// Fraction digits past the ninth are dropped, so the 13-digit case keeps 123456789. A comma may
// stand for the decimal point.
INSTANTIATE_TEST_SUITE_P(
    All, RFC3339Test,
    ::testing::Values(TimeCase{"1970-01-01T00:00:00Z", 0, 0},
                      TimeCase{"2026-01-02T10:00:00Z", 1767348000, 0},
                      TimeCase{"2026-01-02T11:00:00+01:00", 1767348000, 0},
                      TimeCase{"2026-01-02T09:30:00-00:30", 1767348000, 0},
                      TimeCase{"2026-01-02T10:00:00.123456789Z", 1767348000, 123456789},
                      TimeCase{"2026-01-02T10:00:00,5Z", 1767348000, 500000000},
                      TimeCase{"2026-01-02T10:00:00.1234567891234Z", 1767348000, 123456789},
                      TimeCase{"2024-02-29T00:00:00Z", 1709164800, 0},
                      TimeCase{"1969-12-31T23:59:59.5Z", -1, 500000000}));

TEST(RFC3339Test, Rejects) {
  // The near misses include lower-case t and z, an offset without its colon, a leap day in a year
  // without one, and hour 24.
  for (std::string bad :
       {"", "2026-01-02", "2026-01-02T10:00:00", "2026-01-02t10:00:00Z", "2026-01-02T10:00:00z",
        "2026-13-02T10:00:00Z", "2025-02-29T10:00:00Z", "2026-01-02T24:00:00Z",
        "2026-01-02T10:00:00.Z", "2026-01-02T10:00:00+0100", "2026-01-02T10:00:00Z ",
        "26-01-02T10:00:00Z", "2026-01-02 10:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

TEST(RFC3339Test, SubtractsAndFormats) {
  auto a = *ParseRFC3339("2026-01-02T10:01:01.5Z");
  auto b = *ParseRFC3339("2026-01-02T10:00:00Z");
  EXPECT_EQ(Sub(a, b), std::chrono::milliseconds(61500));
  EXPECT_EQ(Sub(b, a), std::chrono::milliseconds(-61500));
  // Digits past the printed precision are cut, not rounded: 123999 nanoseconds print as 123
  // microseconds, and FormatSeconds drops .9 altogether.
  EXPECT_EQ(FormatMicros(*ParseRFC3339("2024-03-05T08:09:10.000123999Z")),
            "2024-03-05T08:09:10.000123Z");
  EXPECT_EQ(FormatSeconds(*ParseRFC3339("2024-03-05T08:09:10.9Z")), "2024-03-05T08:09:10Z");
  // One nanosecond before the epoch is second -1 plus 999999999 nanoseconds; cutting toward zero
  // would print 1970.
  EXPECT_EQ(FormatMicros(FromUnixNanos(-1)), "1969-12-31T23:59:59.999999Z");
}

// The forms that documents and authorities send, and the near misses.
TEST(RFC3339Test, MomentsAcrossOffsetsAndRefusals) {
  for (const char* ok : {"2026-01-02T10:00:00.123456789Z", "2026-01-02T10:00:00Z",
                         "2026-01-02T10:00:00+02:00", "2026-01-02T10:00:00,25Z"})
    EXPECT_TRUE(ParseRFC3339(ok)) << ok;
  auto z = ParseRFC3339("2025-03-01T10:00:00Z");
  auto plus = ParseRFC3339("2025-03-01T12:00:00+02:00");
  auto frac = ParseRFC3339("2025-03-01T10:00:00.000000001Z");
  ASSERT_TRUE(z && plus && frac);
  // 12:00 at +02:00 is 10:00Z, so equality compares moments and not spellings.
  EXPECT_EQ(*z, *plus);
  // The seconds are equal here, so a single nanosecond decides the order.
  EXPECT_LT(*z, *frac);
  for (const char* bad :
       {"2025-03-01", "2025-03-01 10:00:00Z", "2025-03-01T10:00:00", "2025-13-01T10:00:00Z",
        "25-03-01T10:00:00Z", "2025-03-01T10:00:00+0200", "2026-01-02T10:00Z", "not a time"})
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
}

}  // namespace
}  // namespace sealwick::text
