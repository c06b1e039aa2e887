// SPDX-License-Identifier: Apache-2.0
#include "pemio/pemio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // The file is named: the message alone would not say which key.
  EXPECT_EQ(errText(missing), "failed to read PEM file: " + (dir_ / "missing.pem").string() +
                                  ": No such file or directory");
  auto directory = LoadEd25519PrivateKey(dir_.path().string());
  EXPECT_EQ(errText(directory),
            "failed to read PEM file: " + dir_.path().string() + ": Is a directory");
  auto pub = LoadX25519PublicKey((dir_ / "missing.pem").string());
  EXPECT_EQ(errText(pub), "failed to read PEM file: " + (dir_ / "missing.pem").string() +
                              ": No such file or directory");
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

// Key files are read whole, so only regular files of a key's size are: a
// FIFO once blocked the program and /dev/zero grew its memory until it
// aborted.
TEST_F(PemioTest, OnlySmallRegularFilesAreRead) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string ed = testkit::PrivateKeyPEM(KeyKind::Ed25519);
  // Explanatory text before the key, up to the limit and one byte over it.
  auto padded = [&](size_t total) { return std::string(total - ed.size(), '#') + "\n" + ed; };
  const std::string atLimit = write("at-limit.pem", padded(kMaxKeyFileSize - 1));
  const std::string overLimit = write("over-limit.pem", padded(kMaxKeyFileSize));
  ASSERT_TRUE(LoadEd25519PrivateKey(atLimit)) << errText(LoadEd25519PrivateKey(atLimit));
  ASSERT_TRUE(LoadPQPrivateKey(atLimit));

  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {overLimit, "file is larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(errText(LoadEd25519PrivateKey(c.path)),
              "failed to read PEM file: " + c.path + ": " + c.reason);
    EXPECT_EQ(errText(LoadX25519PublicKey(c.path)),
              "failed to read PEM file: " + c.path + ": " + c.reason);
    EXPECT_EQ(errText(LoadPQPrivateKey(c.path)), "failed to read PQ private key: " + c.reason);
  }
}

TEST(DecodeFirstBlockTest, FindsTheFirstWellFormedBlock) {
  const std::string begins = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "-----BEGIN PRIVATE KEY-----\n";
    return s;
  }();
  const std::string block = "-----BEGIN PUBLIC KEY-----\nAAEC\n-----END PUBLIC KEY-----\n";
  struct Case {
    const char* name;
    std::string text;
    std::string type;  // empty: no block
    std::vector<uint8_t> bytes = {0, 1, 2};
  } cases[] = {
      {"begin lines before a block", begins + block, "PUBLIC KEY"},
      {"begin lines alone", begins, ""},
      {"begin lines without an end, then text", begins + "AAEC\n", ""},
      {"headers before the body",
       "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: x\n\nAAEC\n-----END X-----\n", "X"},
      {"an end of another type drops the block",
       "-----BEGIN A-----\nAAEC\n-----END B-----\n" + block, "PUBLIC KEY"},
      {"a begin line inside a body starts over",
       "-----BEGIN A-----\nAAAA\n" + block + "-----END A-----\n", "PUBLIC KEY"},
      {"a body that is not base64 is skipped", "-----BEGIN A-----\n!!!!\n-----END A-----\n" + block,
       "PUBLIC KEY"},
      {"markers start a line", "x" + block, ""},
      {"blanks inside the body and CRLF line ends",
       "-----BEGIN T-----\r\nAA EC \r\n-----END T-----  \r\n", "T"},
  };
  for (const Case& c : cases) {
    Block got;
    EXPECT_EQ(DecodeFirstBlock(c.text, got), !c.type.empty()) << c.name;
    if (c.type.empty()) continue;
    EXPECT_EQ(got.Type, c.type) << c.name;
    EXPECT_EQ(got.Bytes, c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace sealwick::pemio
