// SPDX-License-Identifier: Apache-2.0
// The accumulated key generation and signing test: seeds come from one
// SHAKE128 stream, every public key and deterministic signature of the empty
// message is absorbed into another, and the final digest covers thousands of
// keys and signatures at once. The sanitizer build runs the short variant.
#include <gtest/gtest.h>

#include "mldsa/mldsa.h"
#include "mldsa/shake.h"
#include "vectors.h"

namespace sealwick::mldsa {
namespace {

#ifdef SEALWICK_SANITIZED
constexpr int kIterations = 100;
constexpr char kWant[] = "d51148e1f9f4fa1a723a6cf42e25f2a99eb5c1b378b3d2dbbd561b1203beeae4";
#else
constexpr int kIterations = 10000;
constexpr char kWant[] = "e7fd21f6a59bcba60d65adc44404bb29a7c00e5d8d3ec06a732c00a306a7d143";
#endif

TEST(AccumulatedTest, KeysAndSignaturesHashToTheKnownDigest) {
  Shake128 source;
  Shake128 accumulator;
  int verified = 0;
  for (int i = 0; i < kIterations; ++i) {
    std::array<uint8_t, kSeedSize> seed;
    source.Squeeze(seed);
    const KeyPair keys = KeyGenFromSeed(seed);
    accumulator.Absorb(keys.publicKey);
    auto sig = SignDeterministic(keys.privateKey, {}, {});
    ASSERT_TRUE(sig) << errors::Text(sig.error());
    accumulator.Absorb(*sig);
    if (Verify(keys.publicKey, {}, *sig)) ++verified;
  }
  std::array<uint8_t, 32> digest;
  accumulator.Squeeze(digest);
  EXPECT_EQ(testutil::ToHex(digest), kWant);
  EXPECT_EQ(verified, kIterations);
}

}  // namespace
}  // namespace sealwick::mldsa
