// SPDX-License-Identifier: Apache-2.0
#include "encoding/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoding/hex.h"

namespace sealwick::encoding {
namespace {

TEST(Base64Test, StrictPaddedStandard) {
  struct {
    std::string in;
    std::string wantHex;  // "!" for an error
  } cases[] = {{"", ""},           {"AA==", "00"},    {"AAA=", "0000"}, {"AAAA", "000000"},
               {"+/+/", "fbffbf"}, {"AA", "!"},       {"AA=", "!"},     {"AA===", "!"},
               {"A===", "!"},      {"AA==AA==", "!"}, {"-_8=", "!"},    {"AA AA", "!"}};
  for (auto& c : cases) {
    auto got = Base64Decode(c.in);
    if (c.wantHex == "!") {
      EXPECT_FALSE(got) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(HexEncode(*got), c.wantHex) << c.in;
    }
  }
}

std::string opensslBase64(std::span<const uint8_t> data) {
  std::string out(Base64EncodedLength(data.size()) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The bulk encoder against OpenSSL's: every length around the vector
// block sizes, unaligned starts, and no byte written past the end.
TEST(Base64Test, BulkEncoderMatchesOpenSSL) {
  std::vector<uint8_t> data(70000);
  uint32_t x = 12345;
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {1023, 1024, 1025, 3 * 4096 - 1, 3 * 4096, 65535, 69990}) lengths.push_back(n);
  for (size_t offset : {0, 1, 5}) {
    for (size_t n : lengths) {
      std::span<const uint8_t> in(data.data() + offset, n);
      const size_t want = Base64EncodedLength(n);
      std::string out(want + 40, '#');
      ASSERT_EQ(Base64EncodeTo(in, out.data()), want) << n;
      EXPECT_EQ(out.substr(0, want), opensslBase64(in)) << "offset " << offset << " length " << n;
      EXPECT_EQ(out.substr(want), std::string(40, '#')) << n;
      EXPECT_EQ(Base64Encode(in), out.substr(0, want)) << n;
    }
  }
}

// The bulk decoder takes every whole quad of the alphabet and stops before
// the first quad holding anything else: padding, a quote, a line break, a
// byte past ASCII, wherever it falls in a vector block.
TEST(Base64Test, BulkDecoderStopsBeforeTheFirstOtherQuad) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 167 + 13);
  for (size_t n : {size_t{0}, size_t{3}, size_t{23}, size_t{24}, size_t{25}, size_t{96},
                   size_t{100}, size_t{300}}) {
    const std::string text = Base64Encode(std::span(data.data(), n));
    const size_t whole = n / 3 * 4;  // the padded quad is left
    std::vector<uint8_t> out(text.size() / 4 * 3 + 1, 0xEE);
    ASSERT_EQ(Base64DecodeBlocks(text, out.data()), whole) << n;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + n / 3 * 3, data.begin())) << n;
    EXPECT_EQ(out[n / 3 * 3], 0xEE) << n;  // nothing written past what it took
    for (char bad : {'"', '=', '\n', '\\', '-', '\x80', '\0'}) {
      for (size_t at : {size_t{0}, size_t{5}, size_t{31}, size_t{32}, size_t{70}, size_t{133}}) {
        if (at >= whole) continue;
        std::string broken = text;
        broken[at] = bad;
        EXPECT_EQ(Base64DecodeBlocks(broken, out.data()), at / 4 * 4)
            << n << " bytes, " << int(bad) << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace sealwick::encoding
