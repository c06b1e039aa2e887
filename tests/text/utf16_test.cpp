// SPDX-License-Identifier: Apache-2.0
#include "text/utf16.h"

#include <gtest/gtest.h>

namespace sealwick::text {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  // ASCII, two-, three- and four-byte forms, and the edges of each.
  const std::string texts[] = {
      "", "plain.pdf",
      "\xc3\x9c"
      "berweisung-\xe6\x9d\xb1\xe4\xba\xac.pdf",
      "\xf0\x9f\x93\x84 doc",
      "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"};
  for (const std::string& s : texts) {
    auto wide = Utf8ToUtf16(s);
    ASSERT_TRUE(wide.has_value()) << s;
    EXPECT_EQ(Utf16ToUtf8(*wide), s);
  }
  EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x93\x84"), std::u16string(u"\U0001F4C4"));
}

TEST(Utf16, RefusesWhatIsNotText) {
  // Bytes that are not UTF-8: a stray continuation, a cut sequence, an
  // overlong slash, an encoded surrogate, a code point past U+10FFFF.
  for (std::string_view bad :
       {"\x80", "a\xe6\x9d", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"}) {
    EXPECT_FALSE(Utf8ToUtf16(bad).has_value()) << testing::PrintToString(bad);
  }
  // Lone surrogates: names Windows allows that are not Unicode.
  const std::u16string lone[] = {
      {u'a', char16_t(0xd800)}, {char16_t(0xdc00), u'b'}, {char16_t(0xd800), char16_t(0xd800)}};
  for (const std::u16string& bad : lone) EXPECT_FALSE(Utf16ToUtf8(bad).has_value());
}

}  // namespace
}  // namespace sealwick::text
