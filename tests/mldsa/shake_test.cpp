// SPDX-License-Identifier: Apache-2.0
// Our incremental SHAKE against OpenSSL's one-shot XOF: the same input fed in
// pieces of awkward sizes and the output drawn in pieces that straddle block
// boundaries must give exactly the bytes of a single EVP_DigestFinalXOF call.
#include "mldsa/shake.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "vectors.h"

namespace sealwick::mldsa {
namespace {

using testutil::Bytes;
using testutil::ToHex;

Bytes opensslShake(const EVP_MD* md, const Bytes& input, size_t outLen) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes out(outLen);
  EXPECT_EQ(EVP_DigestInit_ex(ctx.get(), md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx.get(), input.data(), input.size()), 1);
  EXPECT_EQ(EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()), 1);
  return out;
}

// Feeds the input in pieces of absorbSize and reads the output in pieces of
// squeezeSize.
template <class S>
Bytes ourShake(const Bytes& input, size_t outLen, size_t absorbSize, size_t squeezeSize) {
  S shake;
  for (size_t at = 0; at < input.size(); at += absorbSize) {
    shake.Absorb(std::span(input).subspan(at, std::min(absorbSize, input.size() - at)));
  }
  Bytes out(outLen);
  for (size_t at = 0; at < outLen; at += squeezeSize) {
    shake.Squeeze(std::span(out).subspan(at, std::min(squeezeSize, outLen - at)));
  }
  return out;
}

struct ShakeCase {
  size_t inputLen, outputLen, absorbSize, squeezeSize;
};

class ShakeTest : public ::testing::TestWithParam<ShakeCase> {};

TEST_P(ShakeTest, MatchesOpenSSLOneShot) {
  const ShakeCase& tc = GetParam();
  Bytes input(tc.inputLen);
  for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 131 + 7);
  EXPECT_EQ(ToHex(ourShake<Shake128>(input, tc.outputLen, tc.absorbSize, tc.squeezeSize)),
            ToHex(opensslShake(EVP_shake128(), input, tc.outputLen)));
  EXPECT_EQ(ToHex(ourShake<Shake256>(input, tc.outputLen, tc.absorbSize, tc.squeezeSize)),
            ToHex(opensslShake(EVP_shake256(), input, tc.outputLen)));
}

// Rates are 168 (SHAKE128) and 136 (SHAKE256): lengths sit at and around
// one and two blocks of each, pieces are odd so they cross block edges.
INSTANTIATE_TEST_SUITE_P(
    All, ShakeTest,
    ::testing::Values(ShakeCase{0, 32, 1, 32}, ShakeCase{1, 1, 1, 1}, ShakeCase{135, 136, 135, 136},
                      ShakeCase{136, 137, 136, 1}, ShakeCase{137, 168, 7, 5},
                      ShakeCase{167, 169, 167, 168}, ShakeCase{168, 336, 168, 13},
                      ShakeCase{169, 337, 50, 100}, ShakeCase{272, 1000, 1, 3},
                      ShakeCase{1000, 840, 333, 168}, ShakeCase{5000, 2048, 4096, 2048}));

TEST(ShakeBlocksTest, WholeBlocksContinueTheSameStream) {
  const Bytes input = {1, 2, 3};
  Shake128 shake;
  shake.Absorb(input);
  Bytes out(5 * Shake128::kRate + 10);
  shake.SqueezeBlocks(out.data(), 3);
  shake.SqueezeBlocks(out.data() + 3 * Shake128::kRate, 1);
  shake.Squeeze(std::span(out).subspan(4 * Shake128::kRate, 5));
  // A whole block asked for mid-block continues from where the stream is.
  shake.SqueezeBlocks(out.data() + 4 * Shake128::kRate + 5, 1);
  shake.Squeeze(std::span(out).subspan(5 * Shake128::kRate + 5));
  EXPECT_EQ(ToHex(out), ToHex(opensslShake(EVP_shake128(), input, out.size())));
}

}  // namespace
}  // namespace sealwick::mldsa
