// SPDX-License-Identifier: Apache-2.0
// Sign-then-verify with fresh keys, and the faults verification must catch:
// any single flipped bit in the message, context, signature or public key.
// Also the refusals callers rely on: wrong key, seed and context lengths.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>

#include "mldsa/mldsa.h"
#include "vectors.h"

namespace sealwick::mldsa {
namespace {

using testutil::Bytes;

Bytes randomBytes(size_t n) {
  Bytes out(n);
  if (n > 0) {
    EXPECT_EQ(RAND_bytes(out.data(), int(n)), 1);
  }
  return out;
}

class RoundTripTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto pair = KeyGen();
    ASSERT_TRUE(pair) << errors::Text(pair.error());
    keys_ = new KeyPair(std::move(*pair));
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  static KeyPair* keys_;
};

KeyPair* RoundTripTest::keys_ = nullptr;

TEST_F(RoundTripTest, SignedMessagesVerify) {
  ASSERT_EQ(keys_->publicKey.size(), kPublicKeySize);
  ASSERT_EQ(keys_->privateKey.size(), kPrivateKeySize);
  // Message lengths around the SHAKE256 block (136 bytes, less tr and the
  // two framing bytes at the front), contexts from none to the maximum.
  for (size_t msgLen : {0, 1, 70, 71, 72, 135, 136, 137, 4096}) {
    for (size_t ctxLen : {0, 1, 255}) {
      SCOPED_TRACE(::testing::Message() << "message " << msgLen << ", context " << ctxLen);
      const Bytes msg = randomBytes(msgLen);
      const Bytes ctx = randomBytes(ctxLen);
      auto sig = Sign(keys_->privateKey, msg, ctx);
      ASSERT_TRUE(sig) << errors::Text(sig.error());
      ASSERT_EQ(sig->size(), kSignatureSize);
      EXPECT_TRUE(Verify(keys_->publicKey, msg, *sig, ctx));
    }
  }
}

TEST_F(RoundTripTest, HedgedSignaturesDifferDeterministicOnesRepeat) {
  const Bytes msg = {'s', 'e', 'a', 'l'};
  auto a = Sign(keys_->privateKey, msg);
  auto b = Sign(keys_->privateKey, msg);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(Verify(keys_->publicKey, msg, *a));
  EXPECT_TRUE(Verify(keys_->publicKey, msg, *b));
  auto c = SignDeterministic(keys_->privateKey, msg);
  auto d = SignDeterministic(keys_->privateKey, msg);
  ASSERT_TRUE(c && d);
  EXPECT_EQ(*c, *d);
}

TEST_F(RoundTripTest, AnyFlippedBitFailsVerification) {
  const Bytes msg = randomBytes(40);
  const Bytes ctx = randomBytes(8);
  auto signedOnce = Sign(keys_->privateKey, msg, ctx);
  ASSERT_TRUE(signedOnce);
  const Bytes sig = *signedOnce;
  ASSERT_TRUE(Verify(keys_->publicKey, msg, sig, ctx));

  struct Target {
    const char* name;
    size_t size;
    size_t stride;  // every byte of the short inputs, a spread of the long ones
  };
  const Target targets[] = {{"message", msg.size(), 1},
                            {"context", ctx.size(), 1},
                            {"signature", sig.size(), 7},
                            {"public key", keys_->publicKey.size(), 5}};
  int tried = 0;
  for (const Target& target : targets) {
    for (size_t pos = 0; pos < target.size; pos += target.stride) {
      for (int bit = 0; bit < 8; bit += (target.stride == 1 ? 1 : 3)) {
        Bytes m = msg, c = ctx, s = sig, pk = keys_->publicKey;
        Bytes& victim = target.name[0] == 'm'   ? m
                        : target.name[0] == 'c' ? c
                        : target.name[0] == 's' ? s
                                                : pk;
        victim[pos] ^= uint8_t(1 << bit);
        EXPECT_FALSE(Verify(pk, m, s, c)) << target.name << " byte " << pos << " bit " << bit;
        ++tried;
      }
    }
  }
  // The last bytes of the signature and key are included explicitly.
  for (const size_t pos : {sig.size() - 1, size_t{31}, size_t{32}}) {
    Bytes s = sig;
    s[pos] ^= 0x80;
    EXPECT_FALSE(Verify(keys_->publicKey, msg, s, ctx)) << "signature byte " << pos;
  }
  Bytes pk = keys_->publicKey;
  pk.back() ^= 0x80;
  EXPECT_FALSE(Verify(pk, msg, sig, ctx));
  EXPECT_GT(tried, 1000);
}

TEST_F(RoundTripTest, WrongLengthsAreRefused) {
  const Bytes msg = {1, 2, 3};
  for (size_t len : {size_t{0}, kPrivateKeySize - 1, kPrivateKeySize + 1}) {
    Bytes sk(keys_->privateKey.begin(), keys_->privateKey.end());
    sk.resize(len);
    auto sig = Sign(sk, msg);
    ASSERT_FALSE(sig);
    EXPECT_EQ(errors::Text(sig.error()),
              "ML-DSA-44 private key is " + std::to_string(len) + " bytes, expected 2560");
  }

  const Bytes longContext(256, 'x');
  auto sig = SignDeterministic(keys_->privateKey, msg, longContext);
  ASSERT_FALSE(sig);
  EXPECT_EQ(errors::Text(sig.error()), "ML-DSA-44 context is 256 bytes, at most 255 allowed");

  auto good = SignDeterministic(keys_->privateKey, msg);
  ASSERT_TRUE(good);
  EXPECT_FALSE(Verify(keys_->publicKey, msg, *good, longContext));
  Bytes longer = *good;
  longer.push_back(0);
  EXPECT_FALSE(Verify(keys_->publicKey, msg, longer));
  EXPECT_FALSE(Verify(keys_->publicKey, msg, std::span(*good).first(kSignatureSize - 1)));
  EXPECT_FALSE(Verify(std::span(keys_->publicKey).first(kPublicKeySize - 1), msg, *good));

  for (size_t len : {size_t{0}, kSeedSize - 1, kSeedSize + 1}) {
    auto pair = KeyGenFromSeedBytes(Bytes(len, 7));
    ASSERT_FALSE(pair);
    EXPECT_EQ(errors::Text(pair.error()),
              "ML-DSA-44 seed is " + std::to_string(len) + " bytes, expected 32");
  }
}

TEST(KeyGenTest, FreshKeysDiffer) {
  auto a = KeyGen();
  auto b = KeyGen();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->publicKey, b->publicKey);
  EXPECT_NE(a->privateKey, b->privateKey);
  // Both encodings of a pair start with the same 32-byte matrix seed.
  EXPECT_TRUE(std::equal(a->publicKey.begin(), a->publicKey.begin() + 32, a->privateKey.begin()));
}

TEST(PublicKeyFromPrivateKeyTest, RecomputesThePairsPublicKeyAndRefusesBadKeys) {
  for (int i = 0; i < 4; ++i) {
    auto pair = KeyGen();
    ASSERT_TRUE(pair);
    auto pk = PublicKeyFromPrivateKey(pair->privateKey);
    ASSERT_TRUE(pk) << errors::Text(pk.error());
    EXPECT_EQ(*pk, pair->publicKey);
  }
  auto pair = KeyGen();
  ASSERT_TRUE(pair);
  Bytes shorter(pair->privateKey.begin(), pair->privateKey.end() - 1);
  EXPECT_EQ(errors::Text(PublicKeyFromPrivateKey(shorter).error()),
            "ML-DSA-44 private key is 2559 bytes, expected 2560");
  Bytes wrongTr = pair->privateKey;
  wrongTr[64] ^= 1;  // first byte of tr
  EXPECT_FALSE(PublicKeyFromPrivateKey(wrongTr));
}

TEST_F(RoundTripTest, PreparedKeySignsAsThePackedKeyDoesAndChecksWhatItVerifies) {
  auto key = SigningKey::Prepare(keys_->privateKey);
  ASSERT_TRUE(key) << errors::Text(key.error());
  EXPECT_TRUE(std::ranges::equal(key->PublicKey(), keys_->publicKey));
  for (size_t msgLen : {0, 1, 300}) {
    const Bytes msg = randomBytes(msgLen);
    const Bytes ctx = randomBytes(msgLen % 7);
    auto packed = SignDeterministic(keys_->privateKey, msg, ctx);
    auto prepared = key->SignDeterministic(msg, ctx);
    ASSERT_TRUE(packed && prepared);
    EXPECT_EQ(*prepared, *packed);
    auto hedged = key->Sign(msg, ctx);
    ASSERT_TRUE(hedged);
    EXPECT_TRUE(key->Verify(msg, *hedged, ctx));
    EXPECT_TRUE(Verify(keys_->publicKey, msg, *hedged, ctx));
    Bytes broken = *hedged;
    broken[kSignatureSize / 2] ^= 0x10;
    EXPECT_FALSE(key->Verify(msg, broken, ctx));
    EXPECT_FALSE(key->Verify(msg, std::span(*hedged).first(kSignatureSize - 1), ctx));
  }
  auto tooLong = key->SignDeterministic(Bytes{1}, Bytes(256, 'x'));
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(errors::Text(tooLong.error()), "ML-DSA-44 context is 256 bytes, at most 255 allowed");
}

TEST_F(RoundTripTest, PrepareRefusesKeysThatDoNotDecode) {
  Bytes shortKey(keys_->privateKey.begin(), keys_->privateKey.end() - 1);
  Bytes badEta = keys_->privateKey;
  badEta[128] = 0xff;  // first s1 fields become 7
  Bytes badTr = keys_->privateKey;
  badTr[64] ^= 1;
  struct Case {
    const Bytes* key;
    const char* want;
  };
  for (const Case& c : {Case{&shortKey, "ML-DSA-44 private key is 2559 bytes, expected 2560"},
                        Case{&badEta, "malformed ML-DSA-44 private key"},
                        Case{&badTr, "ML-DSA-44 private key does not match its public-key hash"}}) {
    auto key = SigningKey::Prepare(*c.key);
    ASSERT_FALSE(key);
    EXPECT_EQ(errors::Text(key.error()), c.want);
  }
}

}  // namespace
}  // namespace sealwick::mldsa
