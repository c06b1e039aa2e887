#include "crypto/sign.h"

#include <gtest/gtest.h>

#include <limits>

#include "crypto/base64.h"
#include "crypto/verify.h"
#include "mldsa/mldsa.h"
#include "support/keys.h"

namespace sealwick::crypto {
namespace {

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(CanonicalizeJSONTest, GenericValue) {
  json::Value v = json::Value::object();
  v["b"] = 1;
  v["a"] = "x<y";
  v["B"] = json::Value::array({"\t\x01\xe2\x80\xa8&>", nullptr, true});
  auto c = CanonicalizeJSON(v);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "{\"B\":[\"\\t\\u0001\\u2028&>\",null,true],\"a\":\"x<y\",\"b\":1}");
  json::Value small = json::Value::object();
  small["b"] = 1;
  small["a"] = "x<y";
  EXPECT_EQ(CanonicalizeJSON(small)->size(), 17u);
}

TEST(CanonicalizeJSONTest, UnrepresentableValueFailsEverySigner) {
  json::Value v = json::Value::object();
  v["x"] = std::numeric_limits<double>::quiet_NaN();
  auto c = CanonicalizeJSON(v);
  ASSERT_FALSE(c);
  EXPECT_TRUE(errors::Text(c.error()).starts_with("JSON canonicalization failed"))
      << errors::Text(c.error());
  std::array<uint8_t, 64> key{};
  auto ed = SignJSON(v, key);
  ASSERT_FALSE(ed);
  EXPECT_EQ(errors::Text(ed.error()), errors::Text(c.error()));
  auto pq = SignJSONPQ(v, std::vector<uint8_t>(2560));
  ASSERT_FALSE(pq);
  EXPECT_EQ(errors::Text(pq.error()), errors::Text(c.error()));
}

TEST(SignJSONTest, Ed25519OverTheCanonicalForm) {
  std::array<uint8_t, 32> seed{};
  seed[0] = 1;
  auto key = testing::Ed25519KeyFromSeed(seed);
  json::Value v = json::Value::object();
  v["z"] = "last";
  v["a"] = 0;
  auto s1 = SignJSON(v, key);
  auto s2 = SignJSON(v, key);
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(*s1, *s2);
  EXPECT_EQ(s1->size(), 88u);
  EXPECT_TRUE(VerifyEd25519(bytes(R"({"a":0,"z":"last"})"), *s1, std::span(key).subspan(32)));
}

TEST(SignJSONTest, MLDSA44IsHedgedAndVerifies) {
  std::array<uint8_t, 32> seed{};
  seed[5] = 9;
  auto pair = mldsa::KeyGenFromSeed(seed);
  json::Value v = json::Value::object();
  v["manifest"] = "m";
  auto s1 = SignJSONPQ(v, pair.privateKey);
  auto s2 = SignJSONPQ(v, pair.privateKey);
  ASSERT_TRUE(s1) << errors::Text(s1.error());
  ASSERT_TRUE(s2);
  EXPECT_NE(*s1, *s2);
  for (const std::string* s : {&*s1, &*s2}) {
    EXPECT_EQ(s->size(), 3228u);
    EXPECT_TRUE(s->ends_with("=") && !s->ends_with("=="));
    EXPECT_TRUE(mldsa::Verify(pair.publicKey, bytes(R"({"manifest":"m"})"), *Base64Decode(*s)));
  }
  auto pub = MLDSA44PublicKey(pair.privateKey);
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, pair.publicKey);

  // A key prepared once signs the same way.
  auto key = PrepareMLDSA44(pair.privateKey);
  ASSERT_TRUE(key) << errors::Text(key.error());
  const std::string manifest = R"({"manifest":"m"})";
  const auto msg = bytes(manifest);
  auto s3 = SignMLDSA44(msg, **key);
  ASSERT_TRUE(s3) << errors::Text(s3.error());
  EXPECT_EQ(s3->size(), 3228u);
  EXPECT_NE(*s3, *s1);
  EXPECT_TRUE(mldsa::Verify(pair.publicKey, msg, *Base64Decode(*s3)));
}

TEST(SignJSONTest, MLDSA44KeyErrors) {
  std::array<uint8_t, 32> seed{};
  auto pair = mldsa::KeyGenFromSeed(seed);
  json::Value v = json::Value::object();
  std::vector<uint8_t> shortKey(pair.privateKey.begin(), pair.privateKey.end() - 1);
  std::vector<uint8_t> longKey = pair.privateKey;
  longKey.push_back(0);
  std::vector<uint8_t> otherTr = pair.privateKey;
  otherTr[70] ^= 1;  // inside tr
  std::vector<uint8_t> badEta = pair.privateKey;
  badEta[128] = 0xff;  // s1 coefficients of 7, out of range
  struct {
    const std::vector<uint8_t>* key;
    std::string err;
  } cases[] = {
      {&shortKey,
       "failed to unmarshal ML-DSA-44 secret key: ML-DSA-44 private key is 2559 bytes, expected "
       "2560"},
      {&longKey,
       "failed to unmarshal ML-DSA-44 secret key: ML-DSA-44 private key is 2561 bytes, expected "
       "2560"},
      {&otherTr,
       "failed to unmarshal ML-DSA-44 secret key: ML-DSA-44 private key does not match its "
       "public-key hash"},
      {&badEta, "failed to unmarshal ML-DSA-44 secret key: malformed ML-DSA-44 private key"},
  };
  for (auto& c : cases) {
    auto got = SignJSONPQ(v, *c.key);
    ASSERT_FALSE(got) << c.err;
    EXPECT_EQ(errors::Text(got.error()), c.err);
    auto prepared = PrepareMLDSA44(*c.key);
    ASSERT_FALSE(prepared) << c.err;
    EXPECT_EQ(errors::Text(prepared.error()), c.err);
  }
}

}  // namespace
}  // namespace sealwick::crypto
