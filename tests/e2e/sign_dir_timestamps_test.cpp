// SPDX-License-Identifier: Apache-2.0
// sealwick-sign-dir with two timestamp authorities on loopback: every sidecar
// carries both tokens in time order, and each token is checked by the
// independent verifier (imprint of the manifest proof, the authority's
// Ed25519 signature over the canonical token).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "e2e/verifier.h"
#include "signer/signer_fixture.h"
#include "support/ports.h"
#include "testkit/authority.h"

namespace sealwick::e2e {
namespace {

namespace test = signer::test;

// The authority listed first in the configuration gives the later time, so tokens left in
// configuration order would fail this test.
TEST(SignDirTimestampsTest, EverySidecarCarriesBothTokensInTimeOrder) {
  test::Home home;
  testkit::TestAuthority first, second;
  first.SetTime("2026-12-01T10:00:05.25Z");
  second.SetTime("2026-12-01T10:00:00Z");
  // Only the second entry states its DID. The first leaves it out, and its token must still name
  // the right authority.
  home.writeConfig("\"ed\": " + test::Home::profile(home.path("signing.pem")), "ed",
                   "{\"mode\": \"required\", \"authorities\": [{\"endpoint\": \"" +
                       first.Endpoint() + "\"}, {\"endpoint\": \"" + second.Endpoint() +
                       "\", \"did\": \"" + second.DID() + "\"}]}");
  testkit::TempDir tree;
  std::filesystem::create_directory(tree / "sub");
  testkit::WriteFile(tree / "a.txt", "alpha\n");
  testkit::WriteFile(tree / "sub/b.pdf", "%PDF-1.7 beta\n");

  auto run = testing::RunProgram("sealwick-sign-dir", {tree.path().string(), "--recursive"},
                                 {{"SEALWICK_HOME", home.dir.path().string()}});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("2 signed, 0 failed, 2 total"), std::string::npos) << run.out;

  // Finds the authority behind a token, so that each token is checked with the key of the
  // authority it names and not by its position.
  const std::map<std::string, const testkit::TestAuthority*> byDID = {{first.DID(), &first},
                                                                      {second.DID(), &second}};
  for (const char* name : {"a.txt", "sub/b.pdf"}) {
    SCOPED_TRACE(name);
    const auto doc = nlohmann::json::parse(testkit::ReadFile(tree / (std::string(name) + ".vrfy")));
    const auto& tokens = doc["timestampProofs"];
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0]["time"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(tokens[1]["time"], "2026-12-01T10:00:05.25Z");
    // The tokens stamp the manifest proof's signature value, not the document's hash, so this
    // string is what each of them is verified against.
    const std::string manifestSig = doc["manifestProof"]["proofValue"];
    for (const auto& t : tokens) {
      EXPECT_EQ(t["type"], "SealwickTimestamp2026");
      EXPECT_EQ(t["hashAlgorithm"], "SHA-256");
      std::string vm = t["verificationMethod"];
      // The verification method is a DID, a # and a key name; the part before the # is the map's
      // key. The check that follows stops the test before an unknown DID would lead to
      // dereferencing end().
      auto authority = byDID.find(vm.substr(0, vm.find('#')));
      ASSERT_NE(authority, byDID.end()) << vm;
      EXPECT_TRUE(TokenVerifies(t, manifestSig, authority->second->PublicKey()));
    }
  }
  // Both authority documents were fetched and kept as snapshots.
  size_t snapshots = 0;
  // Adds one for each regular file, so a leftover temporary file in the cache would also upset the
  // count of two.
  for (auto& e : std::filesystem::directory_iterator(home.dir / "cache/did"))
    snapshots += e.is_regular_file();
  EXPECT_EQ(snapshots, 2u);
}

TEST(SignDirTimestampsTest, RequiredAuthorityDownFailsEachFileWithoutASidecar) {
  test::Home home;
  testkit::TestAuthority up;
  testing::RefusingPort closed;
  const std::string port = std::to_string(closed.Port());
  const std::string down = "https://127.0.0.1:" + port + "/timestamp";
  // No mode is set here. The required flag on the second entry alone must fail the file, although
  // the first authority can still give a token.
  home.writeConfig("\"ed\": " + test::Home::profile(home.path("signing.pem")), "ed",
                   "{\"authorities\": [{\"endpoint\": \"" + up.Endpoint() +
                       "\"}, {\"endpoint\": \"" + down + "\", \"required\": true}]}");
  testkit::TempDir tree;
  testkit::WriteFile(tree / "a.txt", "alpha\n");
  auto run = testing::RunProgram("sealwick-sign-dir", {tree.path().string()},
                                 {{"SEALWICK_HOME", home.dir.path().string()}});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(
      run.out.find(
          "  [FAIL] a.txt — trusted timestamp required but unavailable (did:web:127.0.0.1%3A" +
          port + ": tsa: request to " + down + " failed: "),
      std::string::npos)
      << run.out;
  EXPECT_FALSE(std::filesystem::exists(tree / "a.txt.vrfy"));
}

// Many files in flight against three slowed authorities: each authority sees
// a bounded number of connections, its DID document is fetched once for the
// whole run, and every sidecar carries all three tokens.
TEST(SignDirTimestampsTest, FilesInFlightShareConnectionsAndOneDocumentFetch) {
  test::Home home;
  testkit::TestAuthority authorities[3];
  std::string list;
  for (auto& a : authorities) {
    // The 30 ms delay keeps requests open long enough for files to overlap. With instant answers,
    // few connections would prove little about sharing.
    a.SetMode(testkit::TestAuthority::Mode::Slow);
    a.SetDelay(std::chrono::milliseconds(30));
    list += std::string(list.empty() ? "" : ", ") + "{\"endpoint\": \"" + a.Endpoint() + "\"}";
  }
  home.writeConfig("\"ed\": " + test::Home::profile(home.path("signing.pem")), "ed",
                   "{\"mode\": \"required\", \"authorities\": [" + list + "]}");
  testkit::TempDir tree;
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) testkit::WriteFile(tree / ("f" + std::to_string(100 + i)), "x");

  // The variable is first set but empty, then set to 64, more than the 60 files. The second pass
  // signs the same files again with the same home.
  for (const char* jobs : {"", "64"}) {
    SCOPED_TRACE(std::string("SEALWICK_SIGN_JOBS=") + jobs);
    auto run = testing::RunProgram(
        "sealwick-sign-dir", {tree.path().string()},
        {{"SEALWICK_HOME", home.dir.path().string()}, {"SEALWICK_SIGN_JOBS", jobs}});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("60 signed, 0 failed, 60 total"), std::string::npos) << run.out;
    for (int i = 0; i < kFiles; ++i) {
      const auto doc = nlohmann::json::parse(
          testkit::ReadFile(tree / ("f" + std::to_string(100 + i) + ".vrfy")));
      // at() throws if the field is missing, so a sidecar without tokens cannot slip through.
      EXPECT_EQ(doc.at("timestampProofs").size(), 3u) << i;
    }
  }
  // The counters cover both passes. Each authority gets 120 requests, one per file and pass, over
  // at most 16 connections, 8 per pass even with 64 jobs, which is only possible if files reuse
  // connections.
  for (auto& a : authorities) {
    SCOPED_TRACE(a.Endpoint());
    EXPECT_EQ(a.Requests(), 2u * kFiles);
    // Two runs, each with its own connections and its own document fetch.
    EXPECT_LE(a.Server().Connections(), 2u * 8);
    // Two fetches and not one: the second pass asks for the document again although it shares its
    // home with the first. More than two would mean that files of one run fetch it separately.
    EXPECT_EQ(a.Server().RequestCount("/.well-known/did.json"), 2u);
  }
}

}  // namespace
}  // namespace sealwick::e2e
