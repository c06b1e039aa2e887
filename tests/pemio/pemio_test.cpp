#include "pemio/pemio.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "testkit/keys.h"

namespace sealwick::pemio {
namespace {

using testkit::KeyKind;
using testkit::TempDir;
using testkit::WriteFile;

std::string errText(const auto& result) {
  return result ? std::string("<ok>") : errors::Text(result.error());
}

class PemioTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    WriteFile(path, content);
    return path;
  }
  TempDir dir_;
};

TEST_F(PemioTest, LoadsEd25519InSixtyFourByteForm) {
  std::array<uint8_t, 32> seed;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
  std::string pem = testkit::Ed25519PEMFromSeed(seed);
  auto pub = testkit::Ed25519PublicFromPEM(pem);

  // Explanatory text before the block and Windows line endings are fine.
  std::string crlf;
  for (char c : pem) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const std::string& content :
       {pem, "This is the signing key of the finance profile.\n\n" + pem, crlf,
        pem + "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"}) {
    auto key = LoadEd25519PrivateKey(write("k.pem", content));
    ASSERT_TRUE(key) << errText(key);
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), key->bytes.begin()));
    EXPECT_TRUE(std::equal(pub.begin(), pub.end(), key->bytes.begin() + 32));
  }
}

TEST_F(PemioTest, PrivateKeyErrors) {
  std::string ed = testkit::PrivateKeyPEM(KeyKind::Ed25519);
  std::string cert = "-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n";
  // A valid PEM wrapping of a PKCS #8 structure cut short.
  std::string truncatedDER =
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n";
  struct Case {
    const char* name;
    std::string content;
    std::string err;  // "%s" stands for the path
    bool prefixOnly = false;
  } cases[] = {
      {"RSA", testkit::PrivateKeyPEM(KeyKind::RSA), "key in %s is not Ed25519 (got RSA)"},
      {"EC", testkit::PrivateKeyPEM(KeyKind::EC), "key in %s is not Ed25519 (got EC)"},
      {"X25519", testkit::PrivateKeyPEM(KeyKind::X25519), "key in %s is not Ed25519 (got X25519)"},
      {"CertificateFirst", cert + ed, "expected PRIVATE KEY block, got \"CERTIFICATE\" in %s"},
      {"Encrypted", testkit::EncryptedPrivateKeyPEM(ed, "secret"),
       "expected PRIVATE KEY block, got \"ENCRYPTED PRIVATE KEY\" in %s"},
      {"PublicKeyBlock", testkit::PublicKeyPEM(ed),
       "expected PRIVATE KEY block, got \"PUBLIC KEY\" in %s"},
      {"Empty", "", "no PEM block found in %s"},
      {"NotPEM", "just some text\n", "no PEM block found in %s"},
      {"CutInHalf", ed.substr(0, ed.size() / 2), "no PEM block found in %s"},
      {"TruncatedDER", truncatedDER, "failed to parse PKCS8 private key: ", true},
      {"GarbageDER", "-----BEGIN PRIVATE KEY-----\nAAAAAAAA\n-----END PRIVATE KEY-----\n",
       "failed to parse PKCS8 private key: ", true},
  };
  for (const Case& c : cases) {
    std::string path = write(std::string(c.name) + ".pem", c.content);
    std::string want = c.err;
    if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
    auto got = LoadEd25519PrivateKey(path);
    ASSERT_FALSE(got) << c.name;
    if (c.prefixOnly) {
      EXPECT_TRUE(errText(got).starts_with(want)) << c.name << ": " << errText(got);
      EXPECT_GT(errText(got).size(), want.size()) << c.name << ": the parser's error is kept";
    } else {
      EXPECT_EQ(errText(got), want) << c.name;
    }
  }
}

TEST_F(PemioTest, UnreadableFiles) {
  auto missing = LoadEd25519PrivateKey((dir_ / "missing.pem").string());
  EXPECT_EQ(errText(missing), "failed to read PEM file: No such file or directory");
  auto directory = LoadEd25519PrivateKey(dir_.path().string());
  EXPECT_EQ(errText(directory), "failed to read PEM file: Is a directory");
  auto pub = LoadX25519PublicKey((dir_ / "missing.pem").string());
  EXPECT_EQ(errText(pub), "failed to read PEM file: No such file or directory");
}

TEST_F(PemioTest, MalformedBlockIsSkippedForTheNextOne) {
  // A BEGIN line whose body is not base64 is not a block; the search goes on.
  std::string ed = testkit::PrivateKeyPEM(KeyKind::Ed25519);
  std::string broken = "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n";
  auto key = LoadEd25519PrivateKey(write("k.pem", broken + ed));
  ASSERT_TRUE(key) << errText(key);
  auto pub = testkit::Ed25519PublicFromPEM(ed);
  EXPECT_TRUE(std::equal(pub.begin(), pub.end(), key->bytes.begin() + 32));
}

TEST_F(PemioTest, X25519PublicKey) {
  std::string x = testkit::PrivateKeyPEM(KeyKind::X25519);
  auto key = LoadX25519PublicKey(write("x.pub", "recipient key\n" + testkit::PublicKeyPEM(x)));
  ASSERT_TRUE(key) << errText(key);
  EXPECT_EQ(*key, testkit::X25519PublicFromPEM(x));
}

TEST_F(PemioTest, PublicKeyErrors) {
  std::string ed = testkit::PrivateKeyPEM(KeyKind::Ed25519);
  struct Case {
    const char* name;
    std::string content;
    std::string err;
    bool prefixOnly = false;
  } cases[] = {
      {"Ed25519", testkit::PublicKeyPEM(ed), "key in %s is not X25519 (got Ed25519)"},
      {"RSA", testkit::PublicKeyPEM(testkit::PrivateKeyPEM(KeyKind::RSA)),
       "key in %s is not X25519 (got RSA)"},
      {"PrivateBlock", ed, "expected PUBLIC KEY block, got \"PRIVATE KEY\" in %s"},
      {"NoBlock", "", "no PEM block found in %s"},
      {"GarbageDER", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "failed to parse PKIX public key: ", true},
  };
  for (const Case& c : cases) {
    std::string path = write(std::string(c.name) + ".pub", c.content);
    std::string want = c.err;
    if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
    auto got = LoadX25519PublicKey(path);
    ASSERT_FALSE(got) << c.name;
    if (c.prefixOnly) {
      EXPECT_TRUE(errText(got).starts_with(want)) << c.name << ": " << errText(got);
    } else {
      EXPECT_EQ(errText(got), want) << c.name;
    }
  }
}

TEST_F(PemioTest, PQKeyIsReadUnchanged) {
  std::string raw(2559, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 31);
  auto key = LoadPQPrivateKey(write("pq.key", raw));
  ASSERT_TRUE(key) << errText(key);
  EXPECT_EQ(std::string(key->begin(), key->end()), raw);
  auto missing = LoadPQPrivateKey((dir_ / "none.key").string());
  EXPECT_EQ(errText(missing), "failed to read PQ private key: No such file or directory");
}

}  // namespace
}  // namespace sealwick::pemio
