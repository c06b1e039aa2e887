#include "encoding/base64.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sealwick::encoding
