// SPDX-License-Identifier: Apache-2.0
// sealwick-sign-dir under real faults: a full disk while sidecars and DID
// snapshots are written, SIGKILL at random moments of a run, and an
// authority's DID host that hangs up in the middle of the document. What
// was on disk before stays whole; nothing half-written takes a sidecar's
// name.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>

#include "e2e/sidecar_check.h"
#include "signer/signer_fixture.h"
#include "support/small_disk.h"
#include "testkit/authority.h"

namespace sealwick::signer {
namespace {

namespace fs = std::filesystem;
using test::Home;
using test::SidecarProblem;
using testing::RunResult;
using testing::SmallDisk;
using testkit::ReadFile;
using testkit::WriteFile;

// Every entry under dir with its content.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? ReadFile(e.path()) : "<dir>";
  return out;
}

class SignFaultsTest : public ::testing::Test {
 protected:
  SignFaultsTest() { home_.writeConfig("\"ed\": " + Home::profile(home_.path("signing.pem"))); }

  RunResult sign(const fs::path& dir, const testing::RunOptions& extra = {}) {
    testing::RunOptions options = extra;
    options.Env["SEALWICK_HOME"] = home_.dir.path().string();
    return testing::RunProgramWith("sealwick-sign-dir", {dir.string()}, options);
  }

  Home home_;
  testkit::TempDir work_;
};

TEST_F(SignFaultsTest, AFullDiskFailsEachFileAndKeepsEarlierSidecars) {
  SKIP_UNDER_WINE(testing::wine::kSmallDisk);
  SMALL_DISK_OR_SKIP(disk, work_ / "disk");
  const fs::path docs = disk->Path() / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "a.txt", "alpha");
  WriteFile(docs / "b.txt", "beta");
  WriteFile(docs / "b.txt.vrfy", "earlier sidecar\n");
  const auto before = listing(docs);
  disk->Fill();

  RunResult r = sign(docs);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::regex failed(
      "  \\[FAIL\\] a\\.txt — [^\n]*No space left on device\n"
      "  \\[FAIL\\] b\\.txt — [^\n]*No space left on device\n");
  EXPECT_TRUE(std::regex_search(r.out, failed)) << r.out;
  EXPECT_NE(r.out.find(" — 0 signed, 2 failed, 2 total\n"), std::string::npos) << r.out;
  EXPECT_EQ(listing(docs), before);

  // With room again, the same run signs both.
  disk->Empty();
  r = sign(docs);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* name : {"a.txt", "b.txt"}) {
    EXPECT_EQ(SidecarProblem(docs / name, home_.edPublic), "") << name;
  }
}

// A snapshot that can't be stored costs only the fallback: the file is
// signed with its token, and no partial snapshot is left in the cache.
TEST_F(SignFaultsTest, AFullDiskUnderTheSnapshotCacheLeavesNoPartialSnapshot) {
  const fs::path cache = home_.dir.path() / "cache";
  SMALL_DISK_OR_SKIP(disk, cache);
  testkit::TestAuthority tsa;
  home_.writeConfig("\"ed\": " + Home::profile(home_.path("signing.pem")), "ed",
                    "{\"authorities\": [{\"endpoint\": \"" + tsa.Endpoint() + "\"}]}");
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "a.txt", "alpha");
  disk->Fill();

  RunResult r = sign(docs);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = vrfy::Parse((docs / "a.txt.vrfy").string());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->TimestampProofs.size(), 1u);
  // Directories cost no space on a tmpfs; files are the filler alone.
  for (const auto& [name, content] : listing(cache)) {
    if (content != "<dir>") {
      EXPECT_EQ(name, "filler");
    }
  }
}

// Killed at any moment, a run leaves every sidecar whole: the earlier one
// or the new one, never a mixture or a truncated file; at most a hidden
// temporary name from a kill between the two steps of a replacement.
TEST_F(SignFaultsTest, KilledAtRandomMomentsEverySidecarStaysWhole) {
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs);
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i)
    WriteFile(docs / ("f" + std::to_string(i) + ".txt"), std::string(1000 + 97 * i, 'a' + i % 26));
  // Half the files carry sidecars of an earlier run.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(sign(docs).exitCode, 0);
  const auto fullRun = std::chrono::steady_clock::now() - start;
  for (int i = 0; i < kFiles; i += 2) fs::remove(docs / ("f" + std::to_string(i) + ".txt.vrfy"));

  const std::regex allowed(R"((f\d+\.txt)(\.vrfy)?|\.f\d+\.txt\.vrfy\.tmp-\w+)");
  std::mt19937 random(13);
  std::uniform_int_distribution<int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(fullRun).count());
  for (int round = 0; round < 12; ++round) {
    testing::RunOptions options;
    options.KillAfter = std::chrono::microseconds(moment(random));
    SCOPED_TRACE("killed after " + std::to_string(options.KillAfter->count()) + " us");
    RunResult r = sign(docs, options);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 128 + SIGKILL) << r.exitCode;
    for (const auto& e : fs::directory_iterator(docs)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(std::regex_match(name, allowed)) << name;
      if (name.ends_with(".vrfy") && !name.starts_with(".")) {
        EXPECT_EQ(SidecarProblem(docs / name.substr(0, name.size() - 5), home_.edPublic), "")
            << name;
      }
    }
  }
}

// An authority's DID host that hangs up in the middle of its document: the
// token can't be checked, so the file is signed without it (and says so) or,
// when a timestamp is required, not signed; nothing of the cut document is
// kept as a snapshot.
TEST_F(SignFaultsTest, ADIDHostThatHangsUpMidBodyGivesNoToken) {
  testkit::TestAuthority tsa;
  tsa.Server().Get("/.well-known/did.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(4096, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      const std::string half = "{\"id\": \"did:web:127.0.0.1";
      sink.write(half.data(), half.size());
      return false;  // hang up
    });
  });
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "a.txt", "alpha");
  const std::string authority = "{\"endpoint\": \"" + tsa.Endpoint() + "\"";

  home_.writeConfig("\"ed\": " + Home::profile(home_.path("signing.pem")), "ed",
                    "{\"authorities\": [" + authority + "}]}");
  RunResult r = sign(docs);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  [OK]   a.txt\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.starts_with("Warning: a.txt: signed without a trusted timestamp: ")) << r.err;
  // One warning (the resolution error spans lines of its own).
  EXPECT_EQ(r.err.find("Warning:", 1), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("could not resolve DID"), std::string::npos) << r.err;
  auto doc = vrfy::Parse((docs / "a.txt.vrfy").string());
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->TimestampProofs.empty());

  fs::remove(docs / "a.txt.vrfy");
  home_.writeConfig("\"ed\": " + Home::profile(home_.path("signing.pem")), "ed",
                    "{\"mode\": \"required\", \"authorities\": [" + authority + "}]}");
  r = sign(docs);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("  [FAIL] a.txt — "), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(docs / "a.txt.vrfy"));

  const fs::path cache = home_.dir.path() / "cache";
  if (fs::exists(cache)) {
    for (const auto& e : fs::recursive_directory_iterator(cache)) {
      EXPECT_FALSE(e.is_regular_file()) << e.path();
    }
  }
}

// A directory renamed away and replaced by a link to another one while its
// large file is being hashed: the file's sidecar goes to the directory that
// was listed (under its new name), and the other directory gets nothing.
TEST_F(SignFaultsTest, ADirectorySwappedForALinkMidRunGetsTheSidecarsItWasListedWith) {
  SKIP_UNDER_WINE("the Windows build holds a directory against renames, so the swap fails instead");
  const fs::path docs = work_ / "docs", other = work_ / "other";
  fs::create_directories(docs / "sub");
  fs::create_directories(other);
  // Sparse, and large enough that hashing it outlasts the moment between the
  // listing and the stop below.
  constexpr uintmax_t kBig = uintmax_t{512} << 20;
  WriteFile(docs / "sub" / "big.bin", "");
  fs::resize_file(docs / "sub" / "big.bin", kBig);
  WriteFile(docs / "sub" / "small.txt", "small");
  WriteFile(other / "big.bin", "decoy");
  const auto otherBefore = listing(other);

  testing::BackgroundProgram run(
      "sealwick-sign-dir", {docs.string(), "--recursive", "--no-timestamp"},
      {{"SEALWICK_HOME", home_.dir.path().string()}, {"SEALWICK_SIGN_JOBS", "1"}});
  // Printed once the tree is listed, before the first file is opened. The
  // program is held still while the tree is swapped, so that the swap lands
  // mid-run however slow the build.
  ASSERT_TRUE(run.WaitFor("Found 2 file(s)")) << run.Output();
  run.Signal(SIGSTOP);
  fs::rename(docs / "sub", docs / "sub.listed");
  fs::create_directory_symlink(other, docs / "sub");
  if (fs::exists(docs / "sub.listed" / "big.bin.vrfy")) {
    GTEST_SKIP() << "the large file was signed before the swap; nothing was tested";
  }
  run.Signal(SIGCONT);
  ASSERT_TRUE(run.WaitFor("Done in", std::chrono::minutes(5))) << run.Output();
  EXPECT_EQ(run.Stop(0), 0) << run.Output();  // no signal: waits for the end
  EXPECT_NE(run.Output().find("  [OK]   sub/big.bin\n  [OK]   sub/small.txt\n"), std::string::npos)
      << run.Output();

  EXPECT_EQ(listing(other), otherBefore);
  EXPECT_EQ(SidecarProblem(docs / "sub.listed" / "small.txt", home_.edPublic), "");
  auto doc = vrfy::Parse((docs / "sub.listed" / "big.bin.vrfy").string());
  ASSERT_TRUE(doc) << errors::Text(doc.error());
  EXPECT_EQ(doc->Payload.FileSize, static_cast<int64_t>(kBig));
}

// Every directory with files to sign is held open until its files are
// signed: a tree of more directories than the usual soft limit on open
// files is signed whole all the same.
TEST_F(SignFaultsTest, MoreDirectoriesThanTheSoftOpenFileLimitAreAllSigned) {
  const fs::path docs = work_ / "docs";
  constexpr int kDirectories = 300;
  for (int i = 0; i < kDirectories; ++i) {
    const fs::path d = docs / ("d" + std::to_string(100 + i / 20)) / ("e" + std::to_string(i));
    fs::create_directories(d);
    WriteFile(d / "f.txt", std::to_string(i));
  }
  testing::RunOptions options;
  options.OpenFilesSoftLimit = 64;
  options.Env["SEALWICK_HOME"] = home_.dir.path().string();
  RunResult r =
      testing::RunProgramWith("sealwick-sign-dir", {docs.string(), "--recursive"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" — 300 signed, 0 failed, 300 total\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace sealwick::signer
