// SPDX-License-Identifier: Apache-2.0
// Multikey (base58btc with a multicodec header) and OKP JWK key texts, and
// that our own raw form keeps its meaning wherever it reads.
#include "encoding/multikey.h"

#include <gtest/gtest.h>

#include "encoding/base64.h"
#include "encoding/multibase.h"

namespace sealwick::encoding {
namespace {

// Tests the readers of public key texts from the bottom up: base58btc by itself, then Multikey,
// then DecodePublicKey32, which takes either a Multikey or the plain multibase form, and finally
// the fields of an OKP JWK. Accepted rows in the key table hold the key from sampleKey(5), so one
// comparison serves both forms. Refused texts are matched on the whole message, which also tells
// which reading produced it.
std::vector<uint8_t> bytes(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(Base58Test, KnownTexts) {
  // These pairs are checked in both directions. A leading zero byte is kept as a leading "1",
  // which a plain number conversion would lose: the two zero bytes of the fourth row give the "11"
  // before "233QC4".
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{}, ""},
      {bytes("Hello World!"), "2NEpo7TZRRrLZSi2U"},
      {bytes("The quick brown fox jumps over the lazy dog."),
       "USm3fpXnKG5EUBx2ndxBDMPVciP5hGey2Jh4NDv6gmeo1LkMeiKrLJUUBk6Z"},
      {{0x00, 0x00, 0x28, 0x7f, 0xb4, 0xcd}, "11233QC4"},
      {{0x00}, "1"},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(Base58BTCEncode(raw), text);
    auto got = Base58BTCDecode(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, raw) << text;
  }
  // The number is the index of the first bad character, so "Ol", where both are illegal, reports
  // 0.
  for (const auto& [text, at] :
       {std::pair{"0abc", 0}, {"ab0", 2}, {"abIc", 2}, {"Ol", 0}, {"ab+", 2}, {"a b", 1}}) {
    auto got = Base58BTCDecode(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(errors::Text(got.error()), "illegal base58 data at input byte " + std::to_string(at));
  }
}

// Steps by 7 from the seed and wraps at 256: seed 5 runs 5, 12, 19 up to 222, while seed 255 goes
// 255, 6, 13.
std::array<uint8_t, 32> sampleKey(uint8_t seed) {
  std::array<uint8_t, 32> key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 7 * i);
  return key;
}

TEST(MultikeyTest, PrefixesOfTheTwoKeyTypes) {
  // Whatever the key, the header makes the first characters.
  for (uint8_t seed : {0, 1, 128, 255}) {
    const auto key = sampleKey(seed);
    EXPECT_EQ(MultikeyEncode(key, KeyType::Ed25519).substr(0, 4), "z6Mk");
    EXPECT_EQ(MultikeyEncode(key, KeyType::X25519).substr(0, 4), "z6LS");
  }
}

struct KeyCase {
  const char* name;
  std::string text;
  KeyType type;
  std::string err;  // empty: gives sampleKey(5)
};

class DecodePublicKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DecodePublicKeyTest, Decodes) {
  const KeyCase& c = GetParam();
  auto got = DecodePublicKey32(c.text, c.type);
  if (c.err.empty()) {
    ASSERT_TRUE(got) << errors::Text(got.error());
    EXPECT_EQ(*got, sampleKey(5));
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(errors::Text(got.error()), c.err);
  }
}

// keyBytes must not exceed 32, the size of the array it copies from.
std::string withHeader(uint8_t a, uint8_t b, size_t keyBytes = 32) {
  std::vector<uint8_t> raw = {a, b};
  const auto key = sampleKey(5);
  raw.insert(raw.end(), key.begin(), key.begin() + keyBytes);
  return "z" + Base58BTCEncode(raw);
}

const std::string kEdMultikey = MultikeyEncode(sampleKey(5), KeyType::Ed25519);
const std::string kXMultikey = MultikeyEncode(sampleKey(5), KeyType::X25519);

// A "z" text that fails as a Multikey is judged by its base64url reading, and the sizes in those
// errors belong to that reading. Header and 32-byte key are 34 bytes, or 47 base58 characters,
// which read as base64url give 35 bytes; with a 31-byte key it is 46 characters and 34 bytes. A
// valid Multikey of the other type gets its own message instead. In BadBase58 the inserted 0 is
// illegal in base58 but legal in base64url.
INSTANTIATE_TEST_SUITE_P(
    Forms, DecodePublicKeyTest,
    ::testing::Values(
        KeyCase{"OurU", MultibaseEncode(sampleKey(5)), KeyType::X25519, ""},
        KeyCase{"OurZ", "z" + MultibaseEncode(sampleKey(5)).substr(1), KeyType::Ed25519, ""},
        KeyCase{"MultikeyX25519", kXMultikey, KeyType::X25519, ""},
        KeyCase{"MultikeyEd25519", kEdMultikey, KeyType::Ed25519, ""},
        // Near misses keep today's error, or say what the Multikey holds.
        KeyCase{"WrongType", kEdMultikey, KeyType::X25519,
                "multikey holds an Ed25519 key, expected X25519"},
        KeyCase{"WrongTypeEd", kXMultikey, KeyType::Ed25519,
                "multikey holds an X25519 key, expected Ed25519"},
        KeyCase{"UnknownHeader", withHeader(0xe7, 0x01), KeyType::X25519,
                "decoded key is 35 bytes; expected 32"},
        KeyCase{"ShortKey", withHeader(0xec, 0x01, 31), KeyType::X25519,
                "decoded key is 34 bytes; expected 32"},
        KeyCase{"BadBase58", kXMultikey.substr(0, 10) + "0" + kXMultikey.substr(11),
                KeyType::X25519, "decoded key is 35 bytes; expected 32"},
        KeyCase{"UPrefixIsNeverBase58", "u" + kXMultikey.substr(1), KeyType::X25519,
                "decoded key is 35 bytes; expected 32"},
        KeyCase{"BadBoth", "z6LS!", KeyType::X25519,
                "invalid base64url in multibase: illegal base64 data at input byte 3"}),
    [](const auto& info) { return info.param.name; });

// Called directly, MultikeyDecode reports its own errors, with no base64url reading after it. The
// "l" at index 5 of the text is reported as byte 4, because the prefix is not counted, but the
// length limit does count it: 70 characters and "z" make 71.
TEST(MultikeyTest, DirectErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"u6LS", "multikey must start with \"z\""},
      {kXMultikey.substr(0, 5) + "l" + kXMultikey.substr(6),
       "invalid base58btc in multikey: illegal base58 data at input byte 4"},
      {"z" + std::string(70, '2'), "multikey is 71 characters; a key has at most 64"},
      {withHeader(0xec, 0x02), "multikey is not a 32-byte X25519 key with its multicodec header"},
  };
  for (const auto& [text, want] : cases) {
    auto got = MultikeyDecode(text, KeyType::X25519);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(errors::Text(got.error()), want);
  }
}

TEST(JWKTest, OKPKeys) {
  const std::string x = Base64URLEncode(sampleKey(5));
  ASSERT_EQ(*JWKDecode("OKP", "X25519", x, KeyType::X25519), sampleKey(5));
  ASSERT_EQ(*JWKDecode("OKP", "Ed25519", x, KeyType::Ed25519), sampleKey(5));
  // A good x has 43 characters. One more makes 44, or 33 bytes; two more leave a lone character at
  // index 44. A line break is refused here, though multibase text may hold one.
  const struct {
    std::string kty, crv, x;
    std::string err;
  } misses[] = {
      {"EC", "X25519", x, "JWK key type \"EC\" is not OKP"},
      {"OKP", "Ed25519", x, "JWK curve \"Ed25519\" is not X25519"},
      {"OKP", "x25519", x, "JWK curve \"x25519\" is not X25519"},
      {"OKP", "X25519", x + "A", "JWK x is 33 bytes; expected 32"},
      {"OKP", "X25519", x + "AA",
       "invalid base64url in JWK x: illegal base64 data at input byte 44"},
      {"OKP", "X25519", x + "=",
       "invalid base64url in JWK x: illegal base64 data at input byte 43"},
      {"OKP", "X25519", x.substr(0, 20) + "\n" + x.substr(20), "JWK x is not base64url"},
      {"OKP", "X25519", x.substr(0, 40), "JWK x is 30 bytes; expected 32"},
      {"OKP", "X25519", "", "JWK x is 0 bytes; expected 32"},
  };
  for (const auto& m : misses) {
    auto got = JWKDecode(m.kty, m.crv, m.x, KeyType::X25519);
    ASSERT_FALSE(got) << m.err;
    EXPECT_EQ(errors::Text(got.error()), m.err);
  }
}

}  // namespace
}  // namespace sealwick::encoding
