// SPDX-License-Identifier: Apache-2.0
// Keys protected at rest: our PBES2/scrypt form round trips and refuses a
// wrong passphrase, OpenSSL's PBKDF2 form opens, scrypt costs past the
// bounds are refused before any work, and the ML-DSA-44 PKCS #8 form holds
// exactly the 2,560-byte key; through the loaders, a passphrase source is
// asked until it gives up.
#include "pemio/protect.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mldsa/mldsa.h"
#include "pemio/pemio.h"
#include "testkit/files.h"
#include "testkit/keys.h"

namespace sealwick::pemio {
namespace {

std::vector<uint8_t> der(const std::string& pem) {
  Block block;
  EXPECT_TRUE(DecodeFirstBlock(pem, block));
  return block.Bytes;
}

std::vector<uint8_t> plainInfo() {
  return der(testkit::PrivateKeyPEM(testkit::KeyKind::Ed25519));
}

TEST(ProtectTest, RoundTripsAndRefusesAWrongPassphrase) {
  const std::vector<uint8_t> info = plainInfo();
  auto pem = EncryptPrivateKeyInfo(info, "open sesame");
  ASSERT_TRUE(pem) << errors::Text(pem.error());
  EXPECT_TRUE(IsEncryptedKeyFile(*pem));
  const std::vector<uint8_t> sealed = der(*pem);
  auto opened = DecryptPrivateKeyInfo(sealed, "open sesame");
  ASSERT_TRUE(opened) << errors::Text(opened.error());
  EXPECT_TRUE(std::ranges::equal(opened->Bytes(), info));
  for (const char* wrong : {"open sesame ", "", "Open sesame"}) {
    auto refused = DecryptPrivateKeyInfo(sealed, wrong);
    ASSERT_FALSE(refused) << wrong;
    EXPECT_TRUE(errors::Is(refused.error(), ErrWrongPassphrase())) << errors::Text(refused.error());
  }
}

TEST(ProtectTest, OpensOpenSSLsPBKDF2Form) {
  const std::string plain = testkit::PrivateKeyPEM(testkit::KeyKind::X25519);
  const std::vector<uint8_t> sealed = der(testkit::EncryptedPrivateKeyPEM(plain, "pw"));
  auto opened = DecryptPrivateKeyInfo(sealed, "pw");
  ASSERT_TRUE(opened) << errors::Text(opened.error());
  EXPECT_TRUE(std::ranges::equal(opened->Bytes(), der(plain)));
  auto refused = DecryptPrivateKeyInfo(sealed, "not pw");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), ErrWrongPassphrase()));
}

TEST(ProtectTest, RefusesScryptCostsPastTheBounds) {
  auto pem = EncryptPrivateKeyInfo(plainInfo(), "pw");
  ASSERT_TRUE(pem);
  std::vector<uint8_t> sealed = der(*pem);
  // N = 2^15 is the INTEGER 02 03 00 80 00; 2^21 has the same length.
  const std::vector<uint8_t> n15 = {0x02, 0x03, 0x00, 0x80, 0x00};
  auto at = std::ranges::search(sealed, n15);
  ASSERT_FALSE(at.empty());
  const std::vector<uint8_t> n21 = {0x02, 0x03, 0x20, 0x00, 0x00};
  std::ranges::copy(n21, at.begin());
  auto refused = DecryptPrivateKeyInfo(sealed, "pw");
  ASSERT_FALSE(refused);
  EXPECT_NE(errors::Text(refused.error()).find("out of bounds"), std::string::npos)
      << errors::Text(refused.error());
}

TEST(ProtectTest, MLDSA44PrivateKeyInfoHoldsTheExpandedKey) {
  auto pair = mldsa::KeyGen();
  ASSERT_TRUE(pair);
  auto info = MLDSA44PrivateKeyInfo(pair->privateKey);
  ASSERT_TRUE(info) << errors::Text(info.error());
  auto back = MLDSA44FromPrivateKeyInfo(info->Bytes());
  ASSERT_TRUE(back) << errors::Text(back.error());
  EXPECT_TRUE(std::ranges::equal(back->Bytes(), pair->privateKey));

  EXPECT_FALSE(MLDSA44PrivateKeyInfo(std::span(pair->privateKey).first(2559)));
  auto notMLDSA = MLDSA44FromPrivateKeyInfo(plainInfo());
  ASSERT_FALSE(notMLDSA);
  EXPECT_NE(errors::Text(notMLDSA.error()).find("not ML-DSA-44"), std::string::npos);
}

// The loaders ask the source until the key opens or the source gives up.
TEST(ProtectTest, LoadersAskUntilTheSourceGivesUp) {
  testkit::TempDir dir;
  const std::string path = (dir / "key.pem").string();
  const std::string plain = testkit::PrivateKeyPEM(testkit::KeyKind::Ed25519);
  auto pem = EncryptPrivateKeyInfo(der(plain), "third");
  ASSERT_TRUE(pem);
  testkit::WriteFile(path, *pem);

  std::vector<int> asked;
  const PassphraseSource source = [&](const std::string&,
                                      int attempt) -> errors::Result<SecretBytes> {
    asked.push_back(attempt);
    static const char* const kTries[] = {"first", "second", "third"};
    if (attempt > 3) return errors::Fail(ErrWrongPassphrase());
    return SecretBytes::FromText(kTries[attempt - 1]);
  };
  auto key = LoadEd25519PrivateKey(path, &source);
  ASSERT_TRUE(key) << errors::Text(key.error());
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(std::ranges::equal(key->Public(), testkit::Ed25519PublicFromPEM(plain)));

  testkit::WriteFile(path, *EncryptPrivateKeyInfo(der(plain), "fourth"));
  asked.clear();
  auto refused = LoadEd25519PrivateKey(path, &source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_NE(errors::Text(refused.error()).find("cannot unlock " + path + ": wrong passphrase"),
            std::string::npos)
      << errors::Text(refused.error());

  // Without a source the block is reported by its type, as before.
  auto unasked = LoadEd25519PrivateKey(path);
  ASSERT_FALSE(unasked);
  EXPECT_NE(errors::Text(unasked.error()).find("got \"ENCRYPTED PRIVATE KEY\""), std::string::npos);
}

}  // namespace
}  // namespace sealwick::pemio
