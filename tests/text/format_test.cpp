/*
 * Checks the exact text that Quote and Format produce. Quote runs over a table of inputs and
 * expected outputs: printable text passes through inside double quotes, while control characters,
 * invalid UTF-8 and some invisible characters become escapes. Format is called directly, with
 * expectations for verbs, padding, rounding and a missing argument.
 */
#include "text/format.h"

#include <gtest/gtest.h>

#include "errors/errors.h"

namespace sealwick::text {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, EscapesLikeTheMessagesExpect) { EXPECT_EQ(Quote(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(All, QuoteTest,
                         ::testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"plain", "\"plain\""},
                                           QuoteCase{"a\"b\\c", "\"a\\\"b\\\\c\""},
                                           QuoteCase{"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
                                           QuoteCase{std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
                                           QuoteCase{"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
                                           QuoteCase{"\xff\xfe", "\"\\xff\\xfe\""},
                                           QuoteCase{"\xc2\xa0", "\"\\u00a0\""},
                                           QuoteCase{"\xe2\x80\xa8", "\"\\u2028\""},
                                           QuoteCase{std::string("\0", 1), "\"\\x00\""}));

TEST(FormatTest, VerbsFlagsWidthAndPrecision) {
  EXPECT_EQ(Format("%s=%d", "n", 42), "n=42");
  EXPECT_EQ(Format("%d %d", int64_t{-7}, uint64_t{18446744073709551615u}), "-7 18446744073709551615");
  EXPECT_EQ(Format("[%-6s]", "ab"), "[ab    ]");
  EXPECT_EQ(Format("[%6s]", "ab"), "[    ab]");
  // Three characters in five bytes: one space brings them to width 4, where a byte count would add
  // none.
  EXPECT_EQ(Format("[%-4s]", "\xc3\xa9t\xc3\xa9"), "[\xc3\xa9t\xc3\xa9 ]");  // pads by characters
  EXPECT_EQ(Format("[%-2s]", "longer"), "[longer]");                          // never cut
  // 1.25 is exactly halfway in binary and goes to the even digit, giving 1.2; 2.5 below likewise
  // gives 2.
  EXPECT_EQ(Format("%.1fs", 1.25), "1.2s");
  EXPECT_EQ(Format("%.1fs", 0.06), "0.1s");
  EXPECT_EQ(Format("%.0f hours", 2.5), "2 hours");
  EXPECT_EQ(Format("%v %v", true, false), "true false");
  EXPECT_EQ(Format("%v", errors::New("boom")), "boom");
  EXPECT_EQ(Format("%q", "x"), "\"x\"");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%02x", 10), "0a");
  // A verb without an argument leaves a marker in the text.
  EXPECT_EQ(Format("%d"), "%!d(MISSING)");
}

}  // namespace
}  // namespace sealwick::text
