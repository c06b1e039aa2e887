// SPDX-License-Identifier: Apache-2.0
#include "vrfy/canonical.h"

#include <gtest/gtest.h>

#include <limits>

#include "crypto/verify.h"
#include "encoding/base64.h"
#include "mldsa/mldsa.h"
#include "testkit/keys.h"

namespace sealwick::vrfy {
namespace {

using crypto::VerifyEd25519;
using encoding::Base64Decode;

// The span borrows the string's storage, so a temporary passed here, as the tests do with
// literals, lasts just to the end of the full expression that holds the call.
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
  // JSON has no form for NaN. Both signers must hand back the canonicalizer's own error text, with
  // nothing wrapped round it.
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
  auto key = testkit::Ed25519KeyFromSeed(seed);
  json::Value v = json::Value::object();
  v["z"] = "last";
  v["a"] = 0;
  auto s1 = SignJSON(v, key);
  auto s2 = SignJSON(v, key);
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(*s1, *s2);
  // An Ed25519 signature is 64 bytes, and padded base64 turns those into 22 groups of 4, or 88
  // characters. The signature is deterministic, which is why two runs can be compared.
  EXPECT_EQ(s1->size(), 88u);
  EXPECT_TRUE(VerifyEd25519(bytes(R"({"a":0,"z":"last"})"), *s1, std::span(key).subspan(32)));
}

TEST(SignJSONTest, MLDSA44OverTheCanonicalForm) {
  std::array<uint8_t, 32> seed{};
  seed[5] = 9;
  auto pair = mldsa::KeyGenFromSeed(seed);
  json::Value v = json::Value::object();
  v["z"] = 1;
  v["manifest"] = "m";
  auto s = SignJSONPQ(v, pair.privateKey);
  ASSERT_TRUE(s) << errors::Text(s.error());
  // Unlike VerifyEd25519, which takes the base64 text, this verifier needs the decoded signature
  // bytes.
  EXPECT_TRUE(mldsa::Verify(pair.publicKey, bytes(R"({"manifest":"m","z":1})"), *Base64Decode(*s)));
}

}  // namespace
}  // namespace sealwick::vrfy
