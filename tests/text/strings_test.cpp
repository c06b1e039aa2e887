// SPDX-License-Identifier: Apache-2.0
#include "text/strings.h"

#include <gtest/gtest.h>

namespace sealwick::text {
namespace {

// Both foldings side by side: Unicode folding for names people type (e-mail
// addresses, hosts), ASCII folding for protocol tokens.
struct FoldCase {
  std::string a;
  std::string b;
  bool unicode;
  bool ascii;
};

class FoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTest, UnicodeAndASCII) {
  const FoldCase& c = GetParam();
  EXPECT_EQ(EqualFold(c.a, c.b), c.unicode) << c.a << " / " << c.b;
  EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.ascii) << c.a << " / " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    All, FoldTest,
    ::testing::Values(FoldCase{"Content-Type", "content-type", true, true},
                      FoldCase{"ABCDEF0123", "abcdef0123", true, true},
                      FoldCase{"", "", true, true}, FoldCase{"a", "", false, false},
                      FoldCase{"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9", true, false},  // ÉTÉ
                      FoldCase{"\xe2\x84\xaa", "k", true, false},  // Kelvin sign
                      FoldCase{"\xc5\xbf", "s", true, false},      // long s
                      FoldCase{"[", "{", false, false},            // not letters
                      FoldCase{"\xff", "\xff", true, true}));

TEST(ToLowerASCIITest, OnlyAToZChange) {
  EXPECT_EQ(ToLowerASCII("Report.PDF"), "report.pdf");
  EXPECT_EQ(ToLowerASCII("\xc3\x89T\xc3\x89.TXT"), "\xc3\x89t\xc3\x89.txt");
  EXPECT_EQ(ToLowerASCII("@[`{"), "@[`{");
  EXPECT_EQ(ToLower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");
}

}  // namespace
}  // namespace sealwick::text
