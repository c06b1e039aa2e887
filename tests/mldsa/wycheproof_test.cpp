// SPDX-License-Identifier: Apache-2.0
// The Wycheproof ML-DSA-44 vectors: signing from a seed and from an expanded
// private key (deterministic unless the case gives rnd), and verification of
// valid and deliberately broken signatures. Cases that give only the hashed
// message representative mu are for an entry point this package does not
// offer; they are counted and skipped, and the counts are checked so that a
// file that stops matching the loop cannot pass silently.
#include <gtest/gtest.h>

#include <algorithm>

#include "mldsa/mldsa.h"
#include "vectors.h"

namespace sealwick::mldsa {
namespace {

using testutil::Bytes;
using testutil::HexField;
using testutil::LoadVectors;
using testutil::ToHex;

bool hasFlag(const nlohmann::json& tc, std::string_view flag) {
  const auto& flags = tc["flags"];
  return std::any_of(flags.begin(), flags.end(),
                     [&](const nlohmann::json& f) { return f.get<std::string>() == flag; });
}

struct Counts {
  int signedOk = 0;
  int refused = 0;
  int skipped = 0;
};

// Signs one case with the given private key (nullptr when the key could not
// be made) and checks the outcome against the case's expectation.
void checkSignCase(const nlohmann::json& tc, const Bytes* privateKey, const Bytes& publicKey,
                   Counts& counts) {
  SCOPED_TRACE("tcId " + std::to_string(tc["tcId"].get<int>()) + ": " +
               tc["comment"].get<std::string>());
  if (!tc.contains("msg")) {
    ASSERT_TRUE(hasFlag(tc, "Internal"));
    ++counts.skipped;
    return;
  }
  const bool valid = tc["result"].get<std::string>() == "valid";
  if (privateKey == nullptr) {
    EXPECT_FALSE(valid);
    ++counts.refused;
    return;
  }
  const Bytes msg = HexField(tc, "msg");
  const Bytes ctx = HexField(tc, "ctx");
  const Bytes rnd = HexField(tc, "rnd");
  errors::Result<std::vector<uint8_t>> sig =
      rnd.empty() ? SignDeterministic(*privateKey, msg, ctx)
                  : SignWithRandom(*privateKey, msg, ctx, std::span<const uint8_t, 32>(rnd));
  if (!valid) {
    EXPECT_FALSE(sig) << "signed an invalid case";
    ++counts.refused;
    return;
  }
  ASSERT_TRUE(sig) << errors::Text(sig.error());
  EXPECT_EQ(ToHex(*sig), ToHex(HexField(tc, "sig")));
  EXPECT_TRUE(Verify(publicKey, msg, *sig, ctx));
  ++counts.signedOk;
}

TEST(WycheproofTest, SignFromSeed) {
  const auto doc = LoadVectors("wycheproof/mldsa_44_sign_seed_test.json");
  ASSERT_FALSE(doc.is_discarded());
  Counts counts;
  int keys = 0;
  for (const auto& group : doc["testGroups"]) {
    const Bytes publicKey = HexField(group, "publicKey");
    auto pair = KeyGenFromSeedBytes(HexField(group, "privateSeed"));
    if (pair) {
      EXPECT_EQ(ToHex(pair->publicKey), ToHex(publicKey));
      ++keys;
    }
    for (const auto& tc : group["tests"]) {
      checkSignCase(tc, pair ? &pair->privateKey : nullptr, publicKey, counts);
    }
  }
  std::printf("sign_seed: %d keys, %d signed, %d refused, %d skipped (mu only)\n", keys,
              counts.signedOk, counts.refused, counts.skipped);
  EXPECT_EQ(counts.signedOk + counts.refused + counts.skipped, doc["numberOfTests"].get<int>());
  EXPECT_EQ(counts.signedOk, 74);
  EXPECT_EQ(counts.refused, 4);
  EXPECT_EQ(counts.skipped, 8);
}

TEST(WycheproofTest, SignFromExpandedKey) {
  const auto doc = LoadVectors("wycheproof/mldsa_44_sign_noseed_test.json");
  ASSERT_FALSE(doc.is_discarded());
  Counts counts;
  for (const auto& group : doc["testGroups"]) {
    const Bytes privateKey = HexField(group, "privateKey");
    const Bytes publicKey = HexField(group, "publicKey");
    for (const auto& tc : group["tests"]) checkSignCase(tc, &privateKey, publicKey, counts);
  }
  std::printf("sign_noseed: %d signed, %d refused, %d skipped (mu only)\n", counts.signedOk,
              counts.refused, counts.skipped);
  EXPECT_EQ(counts.signedOk + counts.refused + counts.skipped, doc["numberOfTests"].get<int>());
  EXPECT_EQ(counts.signedOk, 61);
  EXPECT_EQ(counts.refused, 5);
  EXPECT_EQ(counts.skipped, 7);
}

TEST(WycheproofTest, Verify) {
  const auto doc = LoadVectors("wycheproof/mldsa_44_verify_test.json");
  ASSERT_FALSE(doc.is_discarded());
  int accepted = 0, rejected = 0;
  for (const auto& group : doc["testGroups"]) {
    const Bytes publicKey = HexField(group, "publicKey");
    for (const auto& tc : group["tests"]) {
      SCOPED_TRACE("tcId " + std::to_string(tc["tcId"].get<int>()) + ": " +
                   tc["comment"].get<std::string>());
      const bool valid = tc["result"].get<std::string>() == "valid";
      EXPECT_EQ(Verify(publicKey, HexField(tc, "msg"), HexField(tc, "sig"), HexField(tc, "ctx")),
                valid);
      (valid ? accepted : rejected)++;
    }
  }
  std::printf("verify: %d valid, %d invalid\n", accepted, rejected);
  EXPECT_EQ(accepted + rejected, doc["numberOfTests"].get<int>());
  EXPECT_EQ(accepted, 77);
  EXPECT_EQ(rejected, 103);
}

}  // namespace
}  // namespace sealwick::mldsa
