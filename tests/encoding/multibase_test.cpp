// SPDX-License-Identifier: Apache-2.0
#include "encoding/multibase.h"

#include <gtest/gtest.h>

#include <numeric>

namespace sealwick::encoding {
namespace {

// Checks key texts made of a one-character prefix and unpadded base64url. A table drives
// MultibaseDecode through accepted texts and refused ones, and separate tests cover
// MultibaseDecode32, which adds a 32-byte length check and passes decoding errors on. Accepted
// rows compare bytes and refused rows compare the full error text, so rewording an error means
// changing the table as well.
struct DecodeCase {
  const char* name;
  std::string input;
  std::vector<uint8_t> want;  // when err is empty
  std::string err;
};

// Error offsets start after the prefix: in "uAA==" the first '=' is byte 2 of "AA==". Skipped line
// breaks still count, so the lone "B" after the newline is byte 5, not 4. The control and
// high-byte prefixes are written as two literals because a hex escape takes in as many hex digits
// as follow it, and 'A' is one.
const DecodeCase kDecodeCases[] = {
    {"Empty", "", {}, "multibase string too short"},
    {"PrefixAlone", "u", {}, "multibase string too short"},
    {"OneZeroByte", "uAA", {0}, ""},
    {"ZPrefixIsBase64url", "zAA", {0}, ""},
    {"UrlAlphabet", "u-_8", {0xfb, 0xff}, ""},
    {"LineBreaksSkipped", "uAQ\r\nID", {1, 2, 3}, ""},
    {"Padding", "uAA==", {}, "invalid base64url in multibase: illegal base64 data at input byte 2"},
    {"StdAlphabet",
     "uA+A",
     {},
     "invalid base64url in multibase: illegal base64 data at input byte 1"},
    {"Space", "uAA A", {}, "invalid base64url in multibase: illegal base64 data at input byte 2"},
    {"LoneSextet",
     "uAAAAB",
     {},
     "invalid base64url in multibase: illegal base64 data at input byte 4"},
    {"LoneSextetAfterBreak",
     "uAAAA\nB",
     {},
     "invalid base64url in multibase: illegal base64 data at input byte 5"},
    {"OtherPrefix", "fAA", {}, "unsupported multibase prefix \"f\""},
    {"QuotePrefix", "\"AA", {}, "unsupported multibase prefix \"\\\"\""},
    {"ControlPrefix",
     "\x01"
     "AA",
     {},
     "unsupported multibase prefix \"\\x01\""},
    {"HighBytePrefixIsLatin1",
     "\xe9"
     "AA",
     {},
     "unsupported multibase prefix \"\xc3\xa9\""},
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, Decodes) {
  const DecodeCase& c = GetParam();
  auto got = MultibaseDecode(c.input);
  if (c.err.empty()) {
    ASSERT_TRUE(got) << errors::Text(got.error());
    EXPECT_EQ(*got, c.want);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(errors::Text(got.error()), c.err);
  }
}

// GoogleTest builds the test names from the name field, so a row's name must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(All, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return info.param.name; });

TEST(Decode32Test, KeyRoundTripsUnderBothPrefixes) {
  std::vector<uint8_t> key(32);
  std::iota(key.begin(), key.end(), uint8_t{200});
  std::string text = MultibaseEncode(key);
  // 32 bytes are ten groups of 3, giving 40 characters, and 2 bytes more, giving 3 characters
  // without padding.
  ASSERT_EQ(text.size(), 44u);  // prefix + 43
  auto u = MultibaseDecode32(text);
  auto z = MultibaseDecode32("z" + text.substr(1));
  ASSERT_TRUE(u);
  ASSERT_TRUE(z);
  EXPECT_TRUE(std::equal(key.begin(), key.end(), u->begin()));
  EXPECT_EQ(*u, *z);
}

TEST(Decode32Test, WrongLengths) {
  struct {
    size_t len;
    std::string err;
  } cases[] = {{31, "decoded key is 31 bytes; expected 32"},
               {33, "decoded key is 33 bytes; expected 32"},
               {34, "decoded key is 34 bytes; expected 32"}};
  for (auto& c : cases) {
    auto got = MultibaseDecode32(MultibaseEncode(std::vector<uint8_t>(c.len, 7)));
    ASSERT_FALSE(got) << c.len;
    EXPECT_EQ(errors::Text(got.error()), c.err);
  }
  // Decode errors pass through unchanged.
  auto bad = MultibaseDecode32("q123");
  ASSERT_FALSE(bad);
  EXPECT_EQ(errors::Text(bad.error()), "unsupported multibase prefix \"q\"");
}

TEST(Decode32Test, Base58TextIsReadAsBase64url) {
  // A base58 key text: 47 characters after the prefix, a valid base64url
  // length, so it decodes to other bytes and fails on the length.
  auto got = MultibaseDecode32("z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK");
  // The 47 characters are 11 whole quads (33 bytes) and 3 characters more (2 bytes), hence 35.
  ASSERT_FALSE(got);
  EXPECT_EQ(errors::Text(got.error()), "decoded key is 35 bytes; expected 32");
  // 45 characters: remainder 1, a base64url error.
  auto bad = MultibaseDecode32("z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2d");
  ASSERT_FALSE(bad);
  EXPECT_EQ(errors::Text(bad.error()),
            "invalid base64url in multibase: illegal base64 data at input byte 44");
}

}  // namespace
}  // namespace sealwick::encoding
