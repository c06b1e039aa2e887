// SPDX-License-Identifier: Apache-2.0
// The envelope, checked with the independent opener of the test support
// (hand-made HKDF from HMAC, OpenSSL's GCM decryption): layout, key
// derivation, tampering, low-order keys, the streamed form against the
// one-shot form, and the length limit.
#include "crypto/encrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testkit/opener.h"

namespace sealwick::crypto {
namespace {

using testkit::NewX25519KeyPair;
using testkit::OpenEnvelope;
using testkit::X25519KeyPair;

std::string asString(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = static_cast<uint32_t>(n) + 7;
  for (auto& c : s) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  return s;
}

FixedEphemeral fixedValues(uint8_t seed) {
  FixedEphemeral f;
  for (size_t i = 0; i < f.PrivateKey.size(); ++i) f.PrivateKey[i] = static_cast<uint8_t>(seed + i);
  for (size_t i = 0; i < f.Nonce.size(); ++i) f.Nonce[i] = static_cast<uint8_t>(seed * 3 + i);
  return f;
}

class EnvelopeSizeTest : public ::testing::TestWithParam<size_t> {};

TEST_P(EnvelopeSizeTest, OpensToThePlaintext) {
  const X25519KeyPair recipient = NewX25519KeyPair();
  const std::string plain = pattern(GetParam());
  auto env = Encrypt(bytes(plain), recipient.PublicKey);
  ASSERT_TRUE(env) << errors::Text(env.error());
  ASSERT_EQ(env->size(), plain.size() + 60);
  std::string why;
  auto opened = OpenEnvelope(asString(*env), recipient.PrivateKey, &why);
  ASSERT_TRUE(opened) << why;
  EXPECT_EQ(*opened, plain);
  // The envelope starts with the ephemeral public key: a valid X25519 key
  // that is not the recipient's.
  X25519PublicKey eph;
  std::memcpy(eph.data(), env->data(), 32);
  EXPECT_TRUE(CheckX25519PublicKey(eph));
  EXPECT_NE(eph, recipient.PublicKey);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EnvelopeSizeTest,
                         ::testing::Values(0, 1, 15, 16, 17, 4096, 65537, 1 << 20));

TEST(EnvelopeTest, EveryCallIsFresh) {
  const X25519KeyPair recipient = NewX25519KeyPair();
  auto a = Encrypt(bytes("same text"), recipient.PublicKey);
  auto b = Encrypt(bytes("same text"), recipient.PublicKey);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), b->size());
  EXPECT_NE(std::vector(a->begin(), a->begin() + 32), std::vector(b->begin(), b->begin() + 32));
  EXPECT_NE(std::vector(a->begin() + 32, a->begin() + 44),
            std::vector(b->begin() + 32, b->begin() + 44));
  EXPECT_NE(*a, *b);
}

TEST(EnvelopeTest, AnyChangedByteStopsItOpening) {
  const X25519KeyPair recipient = NewX25519KeyPair();
  auto env = Encrypt(bytes("attack at dawn"), recipient.PublicKey);
  ASSERT_TRUE(env);
  const std::string good = asString(*env);
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] ^= 0x01;
    EXPECT_FALSE(OpenEnvelope(bad, recipient.PrivateKey)) << "byte " << i;
  }
  EXPECT_FALSE(OpenEnvelope(good.substr(0, good.size() - 1), recipient.PrivateKey));
  EXPECT_FALSE(OpenEnvelope(good, NewX25519KeyPair().PrivateKey));
}

// The key really is HKDF(shared secret, salt = ephemeral public key, info):
// decrypting the ciphertext with the opener's key by plain AES-GCM works.
TEST(EnvelopeTest, ContentKeyComesFromHKDFWithTheEphemeralKeyAsSalt) {
  const X25519KeyPair recipient = NewX25519KeyPair();
  const FixedEphemeral fixed = fixedValues(9);
  auto env = Encrypt(bytes("x"), recipient.PublicKey, &fixed);
  ASSERT_TRUE(env);
  auto key = testkit::EnvelopeKey(asString(*env), recipient.PrivateKey);
  ASSERT_TRUE(key);
  // AES-256-GCM of "x" under that key and the stored nonce.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t out[1], tag[16];
  int len = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), env->data() + 32), 1);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, out, &len, reinterpret_cast<const uint8_t*>("x"), 1), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx, out + 1, &len), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(out[0], (*env)[44]);
  EXPECT_EQ(std::vector<uint8_t>(tag, tag + 16),
            std::vector<uint8_t>(env->begin() + 45, env->end()));
  EXPECT_TRUE(std::equal(fixed.Nonce.begin(), fixed.Nonce.end(), env->begin() + 32));
}

// Points of small order give an all-zero shared secret (RFC 7748, section 6.1).
TEST(EnvelopeTest, LowOrderRecipientKeysAreRefused) {
  const std::vector<std::string> lowOrder = {
      std::string(32, '\0'),
      std::string("\x01") + std::string(31, '\0'),
      // p - 1, p and p + 1 in little-endian form.
      std::string("\xec") + std::string(30, '\xff') + "\x7f",
      std::string("\xed") + std::string(30, '\xff') + "\x7f",
      std::string("\xee") + std::string(30, '\xff') + "\x7f",
  };
  for (const std::string& k : lowOrder) {
    X25519PublicKey key;
    std::memcpy(key.data(), k.data(), 32);
    auto env = Encrypt(bytes("secret"), key);
    ASSERT_FALSE(env);
    const auto* e = errors::As<errors::SealwickError>(env.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Message, "ECDH key exchange failed");
    EXPECT_NE(e->Cause, nullptr);
    EXPECT_TRUE(errors::Text(env.error()).starts_with("ECDH key exchange failed: "));
  }
}

// The streamed form, fed in pieces of awkward sizes, gives exactly the
// one-shot envelope for the same ephemeral key and nonce.
TEST(SealerTest, StreamingMatchesOneShot) {
  const X25519KeyPair recipient = NewX25519KeyPair();
  const FixedEphemeral fixed = fixedValues(1);
  for (size_t n : {0, 1, 2, 3, 4095, 4096, 4097, 3 << 20}) {
    const std::string plain = pattern(n);
    auto whole = Encrypt(bytes(plain), recipient.PublicKey, &fixed);
    ASSERT_TRUE(whole);
    for (size_t piece : {1, 7, 16, 4096, 1 << 20}) {
      auto sealer = Sealer::New(recipient.PublicKey, &fixed);
      ASSERT_TRUE(sealer);
      std::vector<uint8_t> out(sealer->Header().begin(), sealer->Header().end());
      std::vector<uint8_t> buf;
      for (size_t off = 0; off < n; off += piece) {
        const size_t len = std::min(piece, n - off);
        buf.assign(plain.begin() + off, plain.begin() + off + len);
        ASSERT_TRUE(sealer->Update(buf, buf.data()));  // in place
        out.insert(out.end(), buf.begin(), buf.end());
      }
      auto tag = sealer->Final();
      ASSERT_TRUE(tag);
      out.insert(out.end(), tag->begin(), tag->end());
      EXPECT_EQ(out, *whole) << "size " << n << " piece " << piece;
      EXPECT_EQ(sealer->Processed(), n);
    }
  }
}

TEST(SealerTest, RefusesToGoPastTheGCMLimit) {
  const X25519KeyPair recipient = NewX25519KeyPair();
  auto sealer = Sealer::New(recipient.PublicKey);
  ASSERT_TRUE(sealer);
  // Pretend the limit is nearly reached; only the count matters here.
  std::vector<uint8_t> buf(64);
  ASSERT_TRUE(sealer->Update(buf, buf.data()));
  EXPECT_EQ(errors::Text(PlaintextTooLong(kMaxPlaintext + 1)),
            "plaintext too large: 68719476705 bytes; one envelope holds at most 68719476704");
  // A span that claims more than the limit is refused before any byte is read.
  std::span<const uint8_t> huge(buf.data(), kMaxPlaintext);
  auto st = sealer->Update(huge, buf.data());
  ASSERT_FALSE(st);
  EXPECT_EQ(errors::Text(st.error()), errors::Text(PlaintextTooLong(kMaxPlaintext + 64)));
  std::span<const uint8_t> tooLong(buf.data(), kMaxPlaintext + 1);
  auto env = Encrypt(tooLong, recipient.PublicKey);
  ASSERT_FALSE(env);
  EXPECT_EQ(errors::Text(env.error()), errors::Text(PlaintextTooLong(kMaxPlaintext + 1)));
}

}  // namespace
}  // namespace sealwick::crypto
