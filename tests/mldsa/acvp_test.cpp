// SPDX-License-Identifier: Apache-2.0
// The NIST ACVP vectors: key generation from a seed, signing through the
// internal interface (deterministic and hedged), and verification through the
// external pure interface with expected pass/fail results.
#include <gtest/gtest.h>

#include "mldsa/mldsa.h"
#include "vectors.h"

namespace sealwick::mldsa {
namespace {

using testutil::Bytes;
using testutil::HexField;
using testutil::LoadVectors;
using testutil::ToHex;

// Replays recorded vectors: each test loads one JSON document, walks its "tests" array, decodes
// the hex fields and compares the outcome with the recorded bytes or verdict. Keys and signatures
// are compared as hex, which keeps a mismatch readable. Each loop also counts its cases and checks
// the totals at the end, so an empty or shortened document fails instead of passing with nothing
// tested.
TEST(AcvpTest, KeyGenFromSeedGivesTheExpectedKeys) {
  const auto doc = LoadVectors("keygen.json");
  ASSERT_FALSE(doc.is_discarded());
  int run = 0;
  for (const auto& tc : doc["tests"]) {
    SCOPED_TRACE("tcId " + std::to_string(tc["tcId"].get<int>()));
    const Bytes seed = HexField(tc, "seed");
    ASSERT_EQ(seed.size(), kSeedSize);
    const KeyPair keys = KeyGenFromSeed(std::span<const uint8_t, kSeedSize>(seed));
    EXPECT_EQ(ToHex(keys.publicKey), ToHex(HexField(tc, "pk")));
    EXPECT_EQ(ToHex(keys.privateKey), ToHex(HexField(tc, "sk")));
    ++run;
  }
  EXPECT_EQ(run, 10);
}

TEST(AcvpTest, SignInternalReproducesSignatures) {
  const auto doc = LoadVectors("siggen.json");
  ASSERT_FALSE(doc.is_discarded());
  int deterministic = 0, hedged = 0;
  for (const auto& tc : doc["tests"]) {
    SCOPED_TRACE("tcId " + std::to_string(tc["tcId"].get<int>()));
    const Bytes rnd = HexField(tc, "rnd");
    // Must precede the span below: building a fixed-size span from a range of another length is
    // undefined behaviour.
    ASSERT_EQ(rnd.size(), kRandomSize);
    auto sig = SignInternal(HexField(tc, "sk"), HexField(tc, "message"),
                            std::span<const uint8_t, kRandomSize>(rnd));
    ASSERT_TRUE(sig) << errors::Text(sig.error());
    EXPECT_EQ(ToHex(*sig), ToHex(HexField(tc, "signature")));
    (tc["deterministic"].get<bool>() ? deterministic : hedged)++;
  }
  // Separate counts make sure that both kinds of randomness were exercised.
  EXPECT_EQ(deterministic, 3);
  EXPECT_EQ(hedged, 2);
}

TEST(AcvpTest, VerifyExternalPureMatchesExpectedResults) {
  const auto doc = LoadVectors("sigver.json");
  ASSERT_FALSE(doc.is_discarded());
  int passing = 0, failing = 0;
  for (const auto& tc : doc["tests"]) {
    SCOPED_TRACE("tcId " + std::to_string(tc["tcId"].get<int>()));
    const bool want = tc["testPassed"].get<bool>();
    EXPECT_EQ(Verify(HexField(tc, "pk"), HexField(tc, "message"), HexField(tc, "signature"),
                     HexField(tc, "context")),
              want);
    (want ? passing : failing)++;
  }
  // Both verdicts have to occur, so a Verify that gave one answer to everything could not pass.
  EXPECT_EQ(passing, 2);
  EXPECT_EQ(failing, 6);
}

}  // namespace
}  // namespace sealwick::mldsa
