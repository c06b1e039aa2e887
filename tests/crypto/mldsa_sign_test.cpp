// SPDX-License-Identifier: Apache-2.0
// ML-DSA-44 signing behind the crypto interface: hedged signatures that
// verify, prepared keys, the errors of bad keys, and the per-thread cache of
// prepared keys, which must never hand one key's preparation to another.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "crypto/sign.h"
#include "encoding/base64.h"
#include "mldsa/mldsa.h"

namespace sealwick::crypto {
namespace {

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

mldsa::KeyPair keyFromSeed(uint8_t fill) {
  std::array<uint8_t, 32> seed{};
  seed.fill(fill);
  return mldsa::KeyGenFromSeed(seed);
}

bool verifies(const mldsa::KeyPair& pair, const std::string& message, const std::string& sig) {
  auto raw = encoding::Base64Decode(sig);
  return raw && mldsa::Verify(pair.publicKey, bytes(message), *raw);
}

TEST(SignMLDSA44Test, HedgedAndVerifies) {
  const auto pair = keyFromSeed(9);
  const std::string message = R"({"manifest":"m"})";
  auto s1 = SignMLDSA44(bytes(message), pair.privateKey);
  auto s2 = SignMLDSA44(bytes(message), pair.privateKey);
  ASSERT_TRUE(s1) << errors::Text(s1.error());
  ASSERT_TRUE(s2);
  EXPECT_NE(*s1, *s2);
  for (const std::string* s : {&*s1, &*s2}) {
    EXPECT_EQ(s->size(), 3228u);
    EXPECT_TRUE(s->ends_with("=") && !s->ends_with("=="));
    EXPECT_TRUE(verifies(pair, message, *s));
  }
  auto pub = MLDSA44PublicKey(pair.privateKey);
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, pair.publicKey);

  // A key prepared once signs the same way.
  auto key = PrepareMLDSA44(pair.privateKey);
  ASSERT_TRUE(key) << errors::Text(key.error());
  auto s3 = SignMLDSA44(bytes(message), **key);
  ASSERT_TRUE(s3) << errors::Text(s3.error());
  EXPECT_EQ(s3->size(), 3228u);
  EXPECT_NE(*s3, *s1);
  EXPECT_TRUE(verifies(pair, message, *s3));
}

TEST(SignMLDSA44Test, KeyErrors) {
  const auto pair = keyFromSeed(0);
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
  const std::string message = "{}";
  for (auto& c : cases) {
    auto got = SignMLDSA44(bytes(message), *c.key);
    ASSERT_FALSE(got) << c.err;
    EXPECT_EQ(errors::Text(got.error()), c.err);
    auto prepared = PrepareMLDSA44(*c.key);
    ASSERT_FALSE(prepared) << c.err;
    EXPECT_EQ(errors::Text(prepared.error()), c.err);
  }
}

// Makes every implicit fetch of an OpenSSL algorithm fail while it lives, so
// the SHA-256 that keys the prepared-key cache cannot be computed. The random
// generator that hedged signing needs is set up first, while fetches work.
class NoDigests {
 public:
  NoDigests() {
    unsigned char warm[1];
    (void)RAND_bytes(warm, sizeof warm);
    (void)RAND_priv_bytes(warm, sizeof warm);
    EVP_set_default_properties(nullptr, "provider=sealwick-absent");
  }
  ~NoDigests() { EVP_set_default_properties(nullptr, ""); }
};

// A failed digest leaves its output as it was: when the failure went unseen,
// two different keys shared one cache slot and the second key was handed the
// first key's preparation, so its signatures failed their own check.
TEST(SignMLDSA44Test, KeysAreNeverConfusedWhenTheDigestFails) {
  const auto a = keyFromSeed(1);
  const auto b = keyFromSeed(2);
  const std::string message = "manifest";
  NoDigests noDigests;
  {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_NE(EVP_Digest("x", 1, md, &len, EVP_sha256(), nullptr), 1)
        << "the digest still works; this test would show nothing";
  }
  for (const auto* pair : {&a, &b, &a}) {
    auto sig = SignMLDSA44(bytes(message), pair->privateKey);
    ASSERT_TRUE(sig) << errors::Text(sig.error());
    EXPECT_TRUE(verifies(*pair, message, *sig));
    auto pub = MLDSA44PublicKey(pair->privateKey);
    ASSERT_TRUE(pub) << errors::Text(pub.error());
    EXPECT_EQ(*pub, pair->publicKey);
  }
}

}  // namespace
}  // namespace sealwick::crypto
