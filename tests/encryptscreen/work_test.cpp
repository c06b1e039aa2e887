// The screen's background work against recipients served over loopback
// HTTPS: the keys it resolves and the errors it words its own way, and the
// pipeline it runs, which must never wait for a menu answer on the terminal
// the screen owns.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "didcore/resolve.h"
#include "encryptor/recipients_fixture.h"
#include "sealwick-encrypt/tui.h"

namespace sealwick::encryptcmd {
namespace {

using encryptor::test::DocKey;
using encryptor::test::Listing;
using encryptor::test::Recipients;
using testkit::ReadFile;
using testkit::WriteFile;

std::vector<std::string> ids(const std::vector<encryptor::RecipientKey>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.KeyID + " " + k.Label);
  return out;
}

class ScreenWorkTest : public ::testing::Test {
 protected:
  static http::TLSRoots roots() { return testkit::TLSServer::Roots(); }

  Recipients recipients_;
};

TEST_F(ScreenWorkTest, ResolvesTheKeysOfAnAddressOrADID) {
  keysResolvedMsg org = resolveRecipientKeys(recipients_.Email("bob"), roots());
  ASSERT_EQ(org.err, nullptr) << errors::Text(org.err);
  EXPECT_EQ(ids(org.keys), (std::vector<std::string>{"active-encrypt (org key)",
                                                     "finance-encrypt (dept or personal)"}));

  // The fragment plays no part here: the screen chooses by its own menu.
  keysResolvedMsg alice = resolveRecipientKeys(recipients_.AliceDID() + "#nonexistent", roots());
  ASSERT_EQ(alice.err, nullptr) << errors::Text(alice.err);
  EXPECT_EQ(ids(alice.keys),
            (std::vector<std::string>{"0a1b2c3d-encrypt (personal \xe2\x80\x94 UUID)"}));
}

TEST_F(ScreenWorkTest, ErrorsInTheScreensWords) {
  const std::string empty = recipients_.Publish(":users:nobody", {});
  recipients_.Server().Serve("/users/broken/did.json", "{not json");
  const std::string broken = recipients_.Server().DID(":users:broken");
  const std::string missing = recipients_.Server().DID(":users:missing");
  // This DID's address serves alice's document, with her keys.
  const std::string impostor = recipients_.Server().DID(":users:impostor");
  recipients_.Server().Serve(
      "/users/impostor/did.json",
      encryptor::test::didDocument(recipients_.AliceDID(), {recipients_.Alice()}));

  const std::string invalid = errors::Text(encryptor::ResolveRecipient("bob").error());
  const std::string badHost = errors::Text(didcore::DIDToURL("did:web:").error());
  const std::string missingFetch =
      errors::Text(didcore::FetchDIDDocument(recipients_.Server().URL("/users/missing/did.json"),
                                             didcore::kFetchTimeout, testkit::TLSServer::Roots())
                       .error());
  const std::string brokenFetch =
      errors::Text(didcore::FetchDIDDocument(recipients_.Server().URL("/users/broken/did.json"),
                                             didcore::kFetchTimeout, testkit::TLSServer::Roots())
                       .error());

  const std::pair<std::string, std::string> cases[] = {
      {"bob", invalid},  // unchanged, line break included
      {"bob@", "invalid email address: \"bob@\""},
      {"did:web:", badHost},
      {missing, "failed to fetch DID document: " + missingFetch},
      {broken, "failed to fetch DID document: " + brokenFetch},
      {impostor, "failed to fetch DID document: DID document id \"" + recipients_.AliceDID() +
                     "\" does not match \"" + impostor + "\""},
      {empty, "no encryption keys found for " + empty},
  };
  for (const auto& [recipient, text] : cases) {
    keysResolvedMsg r = resolveRecipientKeys(recipient, roots());
    EXPECT_TRUE(r.keys.empty()) << recipient;
    EXPECT_EQ(errors::Text(r.err), text) << recipient;
  }
  EXPECT_NE(invalid.find("\n  Expected: email (alice@acme.example)"), std::string::npos);
}

class EncryptFileTest : public ScreenWorkTest {
 protected:
  // Whatever the pipeline wrote to standard output would land on the screen;
  // caught here. On standard input waits an answer that the screen's
  // pipeline must not take.
  encryptDoneMsg run(const EncryptJob& job) {
    std::ostringstream out;
    std::istringstream in("1\n");
    std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* oldIn = std::cin.rdbuf(in.rdbuf());
    encryptDoneMsg r = encryptFile(job, Environment{home_.Path(), roots()});
    std::cout.rdbuf(oldOut);
    std::cin.rdbuf(oldIn);
    progress_ = out.str();
    return r;
  }
  encryptDoneMsg run(const std::string& recipient, const std::string& key) {
    return run(EncryptJob{(dir_ / "a.txt").string(), recipient, key, "", {}, {}});
  }

  encryptor::test::SenderHome home_;
  testkit::TempDir dir_;
  std::string progress_;
};

TEST_F(EncryptFileTest, WritesTheDefaultPaths) {
  WriteFile(dir_ / "a.txt", "secret");
  encryptDoneMsg r = run(recipients_.OrgDID(), "finance-encrypt");
  ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
  EXPECT_EQ(r.encPath, (dir_ / "a.txt.enc").string());
  EXPECT_EQ(r.metaPath, (dir_ / "a.txt.meta").string());
  // Nothing is printed over the screen.
  EXPECT_EQ(progress_, "");
  std::string why;
  auto plain =
      testkit::OpenEnvelope(ReadFile(r.encPath), recipients_.Finance().Pair.PrivateKey, &why);
  ASSERT_TRUE(plain) << why;
  auto bundle = testkit::OpenBundle(*plain, &why);
  ASSERT_TRUE(bundle) << why;
  EXPECT_EQ(bundle->Content, "secret");
}

// The screen's two steps fetch the document once between them: the keys the
// menu offered are sealed to without asking the server again. With a key
// from the command line the pipeline resolves the recipient itself, once.
TEST_F(EncryptFileTest, OneFetchPerRun) {
  WriteFile(dir_ / "a.txt", "secret");
  const std::string path = testkit::TLSServer::DIDPath("");
  const size_t before = recipients_.Server().RequestCount(path);
  keysResolvedMsg keys = resolveRecipientKeys(recipients_.Email("carol"), roots());
  ASSERT_EQ(keys.err, nullptr) << errors::Text(keys.err);
  ASSERT_EQ(keys.keys.size(), 2u);
  EXPECT_EQ(keys.who.DID, recipients_.OrgDID());
  EXPECT_EQ(keys.who.Email, recipients_.Email("carol"));
  encryptDoneMsg r = run(EncryptJob{(dir_ / "a.txt").string(), recipients_.Email("carol"),
                                    keys.keys[1].KeyID, "", keys.who, keys.keys[1]});
  ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
  EXPECT_EQ(recipients_.Server().RequestCount(path) - before, 1u);
  std::string why;
  auto plain =
      testkit::OpenEnvelope(ReadFile(r.encPath), recipients_.Finance().Pair.PrivateKey, &why);
  ASSERT_TRUE(plain) << why;
  const std::string meta = ReadFile(r.metaPath);
  EXPECT_NE(meta.find("\"recipientEmail\": \"" + recipients_.Email("carol") + "\""),
            std::string::npos)
      << meta;
  EXPECT_NE(meta.find("\"recipientKeyId\": \"finance-encrypt\""), std::string::npos) << meta;

  r = run(recipients_.OrgDID(), "active");
  ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
  EXPECT_EQ(recipients_.Server().RequestCount(path) - before, 2u);
}

// A sidecar the pipeline can't bundle is left out with a warning that the
// screen hands on, to be said once it has closed; so is a .meta without a
// sender.
TEST_F(EncryptFileTest, CarriesTheWarningAboutASkippedSidecar) {
  WriteFile(dir_ / "a.txt", "secret");
  encryptDoneMsg r = run(recipients_.OrgDID(), "finance-encrypt");
  ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_TRUE(r.warnings[0].starts_with("no sender in the .meta: failed to read config.json: "))
      << r.warnings[0];
  home_.WriteConfig();
  r = run(recipients_.OrgDID(), "finance-encrypt");
  ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
  EXPECT_TRUE(r.warnings.empty());
  std::filesystem::create_directory(dir_ / "a.txt.vrfy");
  r = run(recipients_.OrgDID(), "finance-encrypt");
  ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find((dir_ / "a.txt.vrfy").string()), std::string::npos) << r.warnings[0];
}

// Without a key the pipeline would ask; on the screen standard input is the
// screen's, so the question gets no answer, fails at once and writes nothing.
// A --key the document does not offer fails the same way, with the
// pipeline's own words for the error view.
TEST_F(EncryptFileTest, RefusalsWriteNothing) {
  WriteFile(dir_ / "a.txt", "secret");
  const auto before = Listing(dir_.path());
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid key selection"},
      {"payroll", "key 'payroll' not found in DID document"},
  };
  for (const auto& [key, text] : cases) {
    encryptDoneMsg r = run(recipients_.OrgDID(), key);
    EXPECT_EQ(errors::Text(r.err), text) << key;
    EXPECT_EQ(r.encPath, "") << key;
    EXPECT_EQ(Listing(dir_.path()), before) << key;
  }
}

}  // namespace
}  // namespace sealwick::encryptcmd
