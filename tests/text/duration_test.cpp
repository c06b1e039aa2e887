// SPDX-License-Identifier: Apache-2.0
#include "text/duration.h"

#include <gtest/gtest.h>

namespace sealwick::text {
namespace {

using namespace std::chrono_literals;

struct ParseCase {
  std::string in;
  Duration want;
};

class ParseDurationTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDurationTest, Accepts) {
  auto got = ParseDuration(GetParam().in);
  // ASSERT ends the test here, since the next line dereferences got; the error text is read only
  // when parsing failed.
  ASSERT_TRUE(got) << GetParam().in << ": " << got.error()->Error();
  EXPECT_EQ(*got, GetParam().want) << GetParam().in;
}

// Fractions scale by their unit, so 2.5h is 150 minutes, and .5s needs no leading digit. A bare 0
// needs no unit, but Rejects below refuses a bare 1.
INSTANTIATE_TEST_SUITE_P(All, ParseDurationTest,
                         ::testing::Values(ParseCase{"72h", 72h}, ParseCase{"1h30m", 90min},
                                           ParseCase{"2.5h", 150min}, ParseCase{"-1h", -1h},
                                           ParseCase{"0", 0s}, ParseCase{"+5s", 5s},
                                           ParseCase{"90m", 90min}, ParseCase{"1.5ms", 1500us},
                                           ParseCase{"10us", 10us}, ParseCase{"10\xc2\xb5s", 10us},
                                           ParseCase{"3ns", 3ns}, ParseCase{".5s", 500ms},
                                           ParseCase{"1h1m1s1ms", 1h + 1min + 1s + 1ms},
                                           ParseCase{"-0", 0s}));

TEST(ParseDurationTest, Rejects) {
  // 9999999999999h is well formed but overflows: the largest duration is a little under 2562048
  // hours.
  for (std::string bad :
       {"", "7d", "h", "1", "1.h.", "abc", "- 1h", "1h ", "9999999999999h", "."}) {
    EXPECT_FALSE(ParseDuration(bad)) << bad;
  }
}

// Every duration's printed form reads back as itself, the extremes too.
TEST(FormatDurationTest, ReadsBack) {
  // The minimum is one nanosecond further from zero than the maximum, so its digits can't be read
  // as a positive count and then negated. Without the minus sign those digits must fail, as the
  // check after the loop shows.
  const Duration cases[] = {
      Duration::min(), Duration::min() + 1ns, -1h, -1ns, 0ns, 1ns, 999999999ns, 1s, 72h,
      Duration::max()};
  for (Duration d : cases) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back) << FormatDuration(d);
    EXPECT_EQ(*back, d) << FormatDuration(d);
  }
  EXPECT_FALSE(ParseDuration("2562047h47m16.854775808s"));  // one past the largest
}

TEST(FormatDurationTest, PrintsHoursMinutesSeconds) {
  // Once a larger unit appears, the smaller ones down to seconds are printed even when zero. A
  // nonzero duration under a second takes a single unit with a fraction instead, so 1500us is
  // 1.5ms.
  EXPECT_EQ(FormatDuration(72h), "72h0m0s");
  EXPECT_EQ(FormatDuration(90min), "1h30m0s");
  EXPECT_EQ(FormatDuration(45s), "45s");
  EXPECT_EQ(FormatDuration(0s), "0s");
  EXPECT_EQ(FormatDuration(1500us), "1.5ms");
  EXPECT_EQ(FormatDuration(1500ns), "1.5\xc2\xb5s");
  EXPECT_EQ(FormatDuration(7ns), "7ns");
  EXPECT_EQ(FormatDuration(61500ms), "1m1.5s");
  EXPECT_EQ(FormatDuration(120s), "2m0s");
  EXPECT_EQ(FormatDuration(3725250ms), "1h2m5.25s");
  EXPECT_EQ(FormatDuration(-1h), "-1h0m0s");
}

}  // namespace
}  // namespace sealwick::text
