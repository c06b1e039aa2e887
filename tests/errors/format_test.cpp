// SPDX-License-Identifier: Apache-2.0
#include "errors/format.h"

#include <gtest/gtest.h>

#include <vector>

#include "errors/errors.h"

namespace sealwick::errors {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, EscapesLikeTheMessagesExpect) {
  EXPECT_EQ(Quote(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    All, QuoteTest,
    ::testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"plain", "\"plain\""},
                      QuoteCase{"a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuoteCase{"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
                      QuoteCase{std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
                      QuoteCase{"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
                      QuoteCase{"\xff\xfe", "\"\\xff\\xfe\""}, QuoteCase{"\xc2\xa0", "\"\\u00a0\""},
                      QuoteCase{"\xe2\x80\xa8", "\"\\u2028\""},
                      QuoteCase{std::string("\0", 1), "\"\\x00\""}));

TEST(FormatTest, VerbsFlagsWidthAndPrecision) {
  EXPECT_EQ(Format("%s=%d", "n", 42), "n=42");
  // The second number is the largest uint64_t; handled as signed it would print as -1.
  EXPECT_EQ(Format("%d %d", int64_t{-7}, uint64_t{18446744073709551615u}),
            "-7 18446744073709551615");
  EXPECT_EQ(Format("[%-6s]", "ab"), "[ab    ]");
  EXPECT_EQ(Format("[%6s]", "ab"), "[    ab]");
  // The text is three characters in five bytes, so a width of 4 adds one space; counted in bytes
  // it would get none.
  EXPECT_EQ(Format("[%-4s]", "\xc3\xa9t\xc3\xa9"), "[\xc3\xa9t\xc3\xa9 ]");  // pads by characters
  EXPECT_EQ(Format("[%-2s]", "longer"), "[longer]");                         // never cut
  // 1.25 and 2.5 are exact in binary, so both are true ties and round to the even digit: 1.2 and
  // 2. 0.06 is no tie and goes to the nearer 0.1.
  EXPECT_EQ(Format("%.1fs", 1.25), "1.2s");
  EXPECT_EQ(Format("%.1fs", 0.06), "0.1s");
  EXPECT_EQ(Format("%.0f hours", 2.5), "2 hours");
  EXPECT_EQ(Format("%v %v", true, false), "true false");
  EXPECT_EQ(Format("%v", errors::New("boom")), "boom");
  EXPECT_EQ(Format("%q", "x"), "\"x\"");
  EXPECT_EQ(Format("100%%"), "100%");
  // Hex of 10 is the single digit "a", which the 0 flag fills up to the width of 2.
  EXPECT_EQ(Format("%02x", 10), "0a");
}

// The compile-time check: each row is a template with the kinds of its
// arguments, and whether it may wrap (%w is only for Errorf).
struct CheckCase {
  const char* format;
  // At most two kinds, since the test below passes no longer list on.
  std::vector<ArgKind> kinds;
  bool wrapping;
  const char* why;  // nullptr: accepted
};

class CheckFormatTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckFormatTest, JudgesTemplateAgainstArguments) {
  const CheckCase& c = GetParam();
  // CheckFormat takes an initializer_list; rebuild one of the row's length.
  const char* got = nullptr;
  // An initializer_list can't be given its length at run time, so each length is written out. A
  // longer row fails in the default branch instead of passing unchecked.
  switch (c.kinds.size()) {
    case 0:
      got = CheckFormat(c.format, {}, c.wrapping);
      break;
    case 1:
      got = CheckFormat(c.format, {c.kinds[0]}, c.wrapping);
      break;
    case 2:
      got = CheckFormat(c.format, {c.kinds[0], c.kinds[1]}, c.wrapping);
      break;
    default:
      FAIL() << "table row too long";
  }
  if (c.why == nullptr) {
    EXPECT_EQ(got, nullptr) << c.format << ": " << got;
  } else {
    // Asserted so that a wrongly accepted template stops here, before the null result is compared
    // as text.
    ASSERT_NE(got, nullptr) << c.format;
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(got, c.why) << c.format;
  }
}

using K = ArgKind;
// %w needs both conditions: with a string it is refused even where wrapping is allowed, and with
// an error it is refused where wrapping is not. "50%" and "%-10" end before any verb letter, which
// is told apart from an unknown letter such as %y.
INSTANTIATE_TEST_SUITE_P(
    All, CheckFormatTest,
    ::testing::Values(
        CheckCase{"plain", {}, false, nullptr}, CheckCase{"100%%", {}, false, nullptr},
        CheckCase{"%s and %d", {K::Str, K::Int}, false, nullptr},
        CheckCase{"%-24s|%.1f", {K::Str, K::Double}, false, nullptr},
        CheckCase{"%q %v", {K::Err, K::Bool}, false, nullptr},
        CheckCase{"%02x", {K::Uint}, false, nullptr},
        CheckCase{"tsa: %s: %w", {K::Str, K::Err}, true, nullptr},
        CheckCase{"%d", {}, false, "more verbs than arguments"},
        CheckCase{"%s", {K::Str, K::Str}, false, "more arguments than verbs"},
        CheckCase{"%d", {K::Str}, false, "verb does not suit its argument"},
        CheckCase{"%s", {K::Int}, false, "verb does not suit its argument"},
        CheckCase{"%.1f", {K::Int}, false, "verb does not suit its argument"},
        CheckCase{"%q", {K::Bool}, false, "verb does not suit its argument"},
        CheckCase{"%w", {K::Str}, true, "verb does not suit its argument"},
        CheckCase{"failed: %w", {K::Err}, false, "%w outside errors::Errorf"},
        CheckCase{"%y", {K::Str}, false, "unknown verb"},
        CheckCase{"50%", {}, false, "format ends inside a verb"},
        CheckCase{"%-10", {K::Str}, false, "format ends inside a verb"},
        CheckCase{"%v", {K::None}, false, "argument of a type the formatter does not know"}));

// The argument kinds the formatter sees for the types messages pass.
static_assert(ArgKindOf<std::string>() == ArgKind::Str);
// The type of a two-character literal passed by reference, its third element being the closing
// NUL.
static_assert(ArgKindOf<const char (&)[3]>() == ArgKind::Str);
static_assert(ArgKindOf<size_t>() == ArgKind::Uint);
static_assert(ArgKindOf<long>() == ArgKind::Int);
// bool is an integral type in C++, so it must be told apart from the integers or it would be taken
// for one of them.
static_assert(ArgKindOf<bool>() == ArgKind::Bool);
static_assert(ArgKindOf<Error>() == ArgKind::Err);
// A pointer to a derived error type counts as an error too, without first being converted to
// Error.
static_assert(ArgKindOf<std::shared_ptr<const SealwickError>>() == ArgKind::Err);
// An unsupported type still yields a kind, which lets CheckFormat name the reason, as its last
// table row expects.
static_assert(ArgKindOf<std::vector<int>>() == ArgKind::None);

}  // namespace
}  // namespace sealwick::errors
