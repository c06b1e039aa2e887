// SPDX-License-Identifier: Apache-2.0
// The screen's background work against recipients served over loopback
// HTTPS: the keys it resolves and the errors it words its own way, the
// pipeline it runs, which must never wait for a menu answer on the terminal
// the screen owns, and the encryptor's events each hands back, from which
// the screen draws its step rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "didcore/resolve.h"
#include "encryptor/bundle.h"
#include "encryptor/recipients_fixture.h"
#include "sealwick-encrypt/tui.h"
#include "tui/program.h"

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

// Events in words, one "Step subject | detail" each, to compare sequences.
std::vector<std::string> told(const std::vector<encryptor::Event>& events) {
  static const char* const kNames[] = {"Resolve", "Fetch", "ChooseKey", "Bundle", "Seal", "Write"};
  std::vector<std::string> out;
  for (const encryptor::Event& e : events) {
    out.push_back(std::string(kNames[static_cast<int>(e.What)]) + " " + e.Subject + " | " +
                  e.Detail);
  }
  return out;
}

// The steps alone.
std::string steps(const std::vector<encryptor::Event>& events) {
  std::string out;
  for (const std::string& t : told(events))
    out += (out.empty() ? "" : " ") + t.substr(0, t.find(' '));
  return out;
}

std::string urlOf(const std::string& did) {
  return didcore::DIDToURL(did).value();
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
  // The recipient as given goes with the DID it resolved to.
  EXPECT_EQ(told(org.events),
            (std::vector<std::string>{
                "Resolve " + recipients_.OrgDID() + " | " + recipients_.Email("bob"),
                "Fetch " + urlOf(recipients_.OrgDID()) + " | "}));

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

  // The steps told of before each failure.
  const struct {
    std::string recipient;
    std::string text;
    std::string steps;
  } cases[] = {
      {"bob", invalid, ""},  // unchanged, line break included
      {"bob@", "invalid email address: \"bob@\"", ""},
      {"did:web:", badHost, ""},
      {missing, "failed to fetch DID document: " + missingFetch, "Resolve"},
      {broken, "failed to fetch DID document: " + brokenFetch, "Resolve"},
      {impostor,
       "failed to fetch DID document: DID document id \"" + recipients_.AliceDID() +
           "\" does not match \"" + impostor + "\"",
       "Resolve"},
      {empty, "no encryption keys found for " + empty, "Resolve Fetch"},
  };
  for (const auto& c : cases) {
    keysResolvedMsg r = resolveRecipientKeys(c.recipient, roots());
    EXPECT_TRUE(r.keys.empty()) << c.recipient;
    EXPECT_EQ(errors::Text(r.err), c.text) << c.recipient;
    EXPECT_EQ(steps(r.events), c.steps) << c.recipient;
  }
  EXPECT_NE(invalid.find("; Expected: email (alice@acme.example)"), std::string::npos);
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
    // No key chosen: the rows would claim nothing beyond the fetch.
    EXPECT_EQ(steps(r.events), "Resolve Fetch") << key;
  }
}

// The real work's messages carry the encryptor's events in order, and the
// screen's rows drawn from them read as they always have. On the screen's
// path the resolve tells of the recipient, the screen of the key it chose
// at its menu, the pipeline of the rest; with a key from the command line
// the pipeline tells of it all.
TEST_F(EncryptFileTest, MessagesCarryTheRunsEvents) {
  WriteFile(dir_ / "a.txt", "secret");
  WriteFile(dir_ / "a.txt.vrfy", R"({"payload": {}, "proof": {}})");
  const std::string carol = recipients_.Email("carol");
  const std::string enc = (dir_ / "a.txt.enc").string();
  const std::string vrfy = (dir_ / "a.txt.vrfy").string();

  encryptTUIModel m = newEncryptTUIModel((dir_ / "a.txt").string(), carol, "", "",
                                         DefaultWork(Environment{home_.Path(), roots()}));
  (void)m.Update(resolveRecipientKeys(carol, roots()));
  ASSERT_EQ(m.phase, phaseSelectKey) << errors::Text(m.err);
  const tui::Cmd started = m.Update(tui::KeyMsg{"2"});
  ASSERT_EQ(started.kind(), tui::Cmd::Kind::kBatch);
  for (const tui::Cmd& c : started.Commands()) {
    if (c.kind() != tui::Cmd::Kind::kWork) continue;
    const tui::Msg done = c.Run();
    const auto* d = tui::As<encryptDoneMsg>(done);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->err, nullptr) << errors::Text(d->err);
    EXPECT_EQ(told(d->events),
              (std::vector<std::string>{"Bundle " + vrfy + " | ",
                                        "Seal " + enc + " | " + std::string(encryptor::kAlgorithm),
                                        "Write " + enc + " | "}));
    (void)m.Update(done);
  }
  EXPECT_EQ(told(m.events), (std::vector<std::string>{
                                "Resolve " + recipients_.OrgDID() + " | " + carol,
                                "Fetch " + urlOf(recipients_.OrgDID()) + " | ",
                                "ChooseKey finance-encrypt | (dept or personal)",
                                "Bundle " + vrfy + " | ",
                                "Seal " + enc + " | X25519-HKDF-AES256GCM-v1",
                                "Write " + enc + " | ",
                            }));
  std::vector<std::string> rows;
  for (const encStepInfo& r : stepRows(m.events)) {
    rows.push_back((r.passed ? "PASS " : "SKIP ") + r.detail);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"PASS " + carol, "PASS ", "PASS #finance-encrypt",
                                            "PASS X25519-HKDF-AES256GCM-v1", "PASS a.txt.enc"}));

  // --key active: found under its full name, told of by the pipeline.
  std::filesystem::remove(dir_ / "a.txt.vrfy");
  encryptDoneMsg r = run(recipients_.OrgDID(), "active");
  ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
  EXPECT_EQ(told(r.events), (std::vector<std::string>{
                                "Resolve " + recipients_.OrgDID() + " | " + recipients_.OrgDID(),
                                "Fetch " + urlOf(recipients_.OrgDID()) + " | ",
                                "ChooseKey active-encrypt | (org key)",
                                "Seal " + enc + " | X25519-HKDF-AES256GCM-v1",
                                "Write " + enc + " | ",
                            }));
}

}  // namespace
}  // namespace sealwick::encryptcmd
