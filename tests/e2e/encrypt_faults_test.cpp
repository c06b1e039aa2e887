// SPDX-License-Identifier: Apache-2.0
// sealwick-encrypt under real faults: a full disk while the .enc and the
// .meta are written, SIGKILL at random moments, and a recipient's DID host
// that hangs up in the middle of the document. Earlier outputs stay as they
// were and nothing half-written takes their names.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <set>

#include "encryptor/recipients_fixture.h"
#include "support/env.h"
#include "support/small_disk.h"

namespace sealwick::encryptor {
namespace {

namespace fs = std::filesystem;
using test::Listing;
using testing::RunOptions;
using testing::RunResult;
using testkit::ReadFile;
using testkit::WriteFile;

class EncryptFaultsTest : public ::testing::Test {
 protected:
  EncryptFaultsTest() { home_.WriteConfig(); }

  RunResult run(const fs::path& dir, const std::vector<std::string>& args,
                RunOptions options = {}) {
    options.Workdir = dir;
    return testing::RunProgramWith("sealwick-encrypt", args, options);
  }

  // The plaintext file in a freshly opened envelope, or why there is none.
  std::string opened(const fs::path& enc) {
    std::string why;
    auto plain = testkit::OpenEnvelope(ReadFile(enc), recipients_.Alice().Pair.PrivateKey, &why);
    if (!plain) return "not an envelope: " + why;
    auto bundle = testkit::OpenBundle(*plain, &why);
    return bundle ? bundle->Content : "not a bundle: " + why;
  }

  test::Recipients recipients_;
  test::SenderHome home_;
  // The program reads its home from its environment, inherited from ours.
  testing::ScopedEnv homeEnv_{"SEALWICK_HOME", home_.Path()};
  testkit::TempDir work_;
};

// The .enc on a full disk; then room for the .enc but not for its .meta.
// Either way neither file appears and the earlier pair stays.
TEST_F(EncryptFaultsTest, AFullDiskLeavesTheEarlierPair) {
  SKIP_UNDER_WINE(testing::wine::kSmallDisk);
  SMALL_DISK_OR_SKIP(disk, work_ / "disk");
  const std::string content(100 << 10, 'x');
  WriteFile(work_ / "report.bin", content);
  WriteFile(work_ / "key.pub", testkit::X25519PublicPEM(recipients_.Alice().Pair));
  // The size of the .enc, from a run with room.
  ASSERT_EQ(run(work_.path(), {"report.bin", recipients_.AliceDID()}).exitCode, 0);
  const uint64_t encSize = fs::file_size(work_ / "report.bin.enc");

  const fs::path out = disk->Path() / "out";
  fs::create_directories(out);
  WriteFile(out / "report.bin.enc", "earlier envelope");
  WriteFile(out / "report.bin.meta", "earlier meta");
  const auto before = Listing(out);
  const std::string enc = (out / "report.bin.enc").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint64_t room;
    std::string error;
  } cases[] = {
      {"no room, by DID",
       {"report.bin", recipients_.AliceDID(), "--out", enc},
       0,
       "Error: failed to write .enc file: " + enc + ": No space left on device\n"},
      {"no room, direct",
       {"report.bin", "--pub", "key.pub", "--out", enc},
       0,
       "Error writing output: " + enc + ": No space left on device\n"},
      // The bundle adds a few hundred bytes to the direct envelope's size;
      // the pages for it are there, none for the .meta.
      {"room for the .enc only",
       {"report.bin", recipients_.AliceDID(), "--out", enc},
       encSize + 512,
       "Error: failed to write .meta file: " + (out / "report.bin.meta").string() +
           ": No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disk->Empty();
    disk->Fill();
    if (c.room > 0) disk->Release(c.room);
    RunResult r = run(work_.path(), c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(Listing(out), before);
  }

  disk->Empty();
  RunResult r = run(work_.path(), {"report.bin", recipients_.AliceDID(), "--out", enc});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(opened(enc), content);
}

// Killed at any moment, an encryption leaves the earlier .enc or a whole new
// one, the earlier .meta or a whole new one, and no other name.
TEST_F(EncryptFaultsTest, KilledAtRandomMomentsTheOutputsStayWhole) {
  const std::string content(8 << 20, 'k');
  WriteFile(work_ / "big.bin", content);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run(work_.path(), {"big.bin", recipients_.AliceDID()}).exitCode, 0);
  const auto fullRun = std::chrono::steady_clock::now() - start;
  const std::string newMeta = ReadFile(work_ / "big.bin.meta");

  std::mt19937 random(18);
  std::uniform_int_distribution<int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(fullRun).count());
  for (int round = 0; round < 10; ++round) {
    WriteFile(work_ / "big.bin.enc", "earlier envelope");
    WriteFile(work_ / "big.bin.meta", "earlier meta");
    RunOptions options;
    options.KillAfter = std::chrono::microseconds(moment(random));
    SCOPED_TRACE("killed after " + std::to_string(options.KillAfter->count()) + " us");
    RunResult r = run(work_.path(), {"big.bin", recipients_.AliceDID()}, options);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 128 + SIGKILL) << r.exitCode;
    std::set<std::string> names = test::Names(work_.path());
    if (testing::UnderWine()) {
      // Windows cannot rename a file marked for deletion: between taking
      // the mark back and the rename, a kill leaves the hidden temporary.
      // What the outputs hold is checked all the same.
      std::erase_if(names, [](const std::string& n) {
        return n.starts_with(".big.bin.enc.tmp-") || n.starts_with(".big.bin.meta.tmp-");
      });
    }
    EXPECT_EQ(names, (std::set<std::string>{"big.bin", "big.bin.enc", "big.bin.meta"}));
    const std::string enc = ReadFile(work_ / "big.bin.enc");
    if (enc != "earlier envelope") {
      EXPECT_EQ(opened(work_ / "big.bin.enc"), content);
    }
    const std::string meta = ReadFile(work_ / "big.bin.meta");
    if (meta != "earlier meta") {
      // Only the time differs between two runs.
      EXPECT_EQ(meta.size(), newMeta.size()) << meta;
      EXPECT_TRUE(meta.ends_with("}\n")) << meta;
    }
  }
}

// A DID host that sends half its document and hangs up: a clear failure,
// nothing written.
TEST_F(EncryptFaultsTest, ADIDHostThatHangsUpMidBodyFailsCleanly) {
  recipients_.Server().Get("/users/broken/did.json", [](const httplib::Request&,
                                                        httplib::Response& res) {
    res.set_content_provider(4096, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      const std::string half = "{\"id\": \"did:web:127.0.0.1";
      sink.write(half.data(), half.size());
      return false;  // hang up
    });
  });
  WriteFile(work_ / "a.txt", "alpha");
  const auto before = Listing(work_.path());
  const std::string did = recipients_.Fill("{broken}");
  RunResult r = run(work_.path(), {"a.txt", did});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to fetch DID document for " + did + ": ")) << r.err;
  EXPECT_EQ(Listing(work_.path()), before);
}

}  // namespace
}  // namespace sealwick::encryptor
