// SPDX-License-Identifier: Apache-2.0
// A run writes only into the tree it listed: a directory renamed and
// replaced by a link to somewhere else while the run goes on keeps getting
// its files read and its sidecars written, through the handle opened when
// it was listed; the other directory gets nothing. A link at a sidecar's
// name is replaced, never written through.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "crypto/sign.h"
#include "e2e/sidecar_check.h"
#include "signdir/collect.h"
#include "signer/batch.h"
#include "signer_fixture.h"
#include "vrfy/document.h"

namespace sealwick::signer {
namespace {

namespace fs = std::filesystem;
using test::Home;
using test::SidecarProblem;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// Every entry under dir with its content ("<dir>", or "-> target" for a link).
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else {
      out[rel] = e.is_directory() ? "<dir>" : ReadFile(e.path());
    }
  }
  return out;
}

class SwappedDirectoryTest : public ::testing::Test {
 protected:
  SwappedDirectoryTest() { home_.writeStandardConfig(); }

  std::unique_ptr<Signer> signer() {
    NewOptions options;
    options.Home = home_.dir.path().string();
    auto s = New("ed", options);
    EXPECT_TRUE(s) << errors::Text(s.error());
    return s ? std::move(*s) : nullptr;
  }

  Home home_;
  TempDir work_;
};

struct SwapCase {
  const char* name;
  size_t filesInFlight;
  bool earlierSidecars;  // replaced sidecars are committed in groups
};

class SwapDuringRunTest : public SwappedDirectoryTest,
                          public ::testing::WithParamInterface<SwapCase> {};

// The first file's outcome is reported before the others are finished (one
// at a time: before they are started); the swap happens there.
TEST_P(SwapDuringRunTest, SidecarsLandInTheListedDirectory) {
  const SwapCase& c = GetParam();
  const fs::path docs = work_ / "docs", other = work_ / "other";
  fs::create_directories(docs / "sub" / "deeper");
  fs::create_directories(other / "deeper");
  WriteFile(docs / "a-first.txt", "first");
  std::vector<std::string> inSub;
  for (int i = 0; i < 20; ++i) inSub.push_back("f" + std::to_string(10 + i) + ".txt");
  inSub.push_back("deeper/last.txt");
  for (const std::string& n : inSub) {
    WriteFile(docs / "sub" / n, "listed " + n);
    WriteFile(other / n, "decoy " + n);  // what a followed link would read
    if (c.earlierSidecars) WriteFile(docs / "sub" / (n + ".vrfy"), "earlier\n");
  }
  const auto otherBefore = listing(other);

  auto collected = signdir::collectFiles(docs.string(), /*recursive=*/true);
  ASSERT_TRUE(collected);
  ASSERT_EQ(collected->Files.size(), inSub.size() + 1);
  auto s = signer();
  ASSERT_TRUE(s);
  size_t reported = 0;
  SignAll(*s, collected->Files, SignOptions{}, c.filesInFlight,
          [&](size_t i, const errors::Result<SignResult>& r) {
            ++reported;
            ASSERT_TRUE(r) << collected->Files[i].Path << ": " << errors::Text(r.error());
            // The printed path stays the listed one.
            EXPECT_EQ(r->VrfyPath, collected->Files[i].Path + ".vrfy");
            if (i == 0) {
              fs::rename(docs / "sub", docs / "sub.listed");
              fs::create_directory_symlink(other, docs / "sub");
            }
          });
  EXPECT_EQ(reported, inSub.size() + 1);

  EXPECT_EQ(listing(other), otherBefore);
  EXPECT_EQ(SidecarProblem(docs / "a-first.txt", home_.edPublic), "");
  for (const std::string& n : inSub) {
    EXPECT_EQ(SidecarProblem(docs / "sub.listed" / n, home_.edPublic), "") << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, SwapDuringRunTest,
                         ::testing::Values(SwapCase{"OneAtATime", 1, false},
                                           SwapCase{"InFlight", 8, false},
                                           SwapCase{"InFlightReplacing", 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sidecar name that is a link (to a file or to nowhere) becomes the new
// sidecar; the link's target is left as it was.
TEST_F(SwappedDirectoryTest, ALinkAtTheSidecarNameIsReplacedNotFollowed) {
  const fs::path docs = work_ / "docs", elsewhere = work_ / "elsewhere";
  fs::create_directories(docs);
  fs::create_directories(elsewhere);
  WriteFile(elsewhere / "target", "keep me");
  WriteFile(docs / "a.txt", "alpha");
  WriteFile(docs / "b.txt", "beta");
  fs::create_symlink(elsewhere / "target", docs / "a.txt.vrfy");
  fs::create_symlink(elsewhere / "missing", docs / "b.txt.vrfy");
  const auto elsewhereBefore = listing(elsewhere);

  auto collected = signdir::collectFiles(docs.string(), /*recursive=*/false);
  ASSERT_TRUE(collected);
  ASSERT_EQ(collected->Files.size(), 2u);
  auto s = signer();
  ASSERT_TRUE(s);
  SignAll(*s, collected->Files, SignOptions{}, 2,
          [&](size_t i, const errors::Result<SignResult>& r) {
            EXPECT_TRUE(r) << i << ": " << errors::Text(r.error());
          });

  EXPECT_EQ(listing(elsewhere), elsewhereBefore);
  for (const char* name : {"a.txt", "b.txt"}) {
    EXPECT_FALSE(fs::is_symlink(docs / (std::string(name) + ".vrfy"))) << name;
    EXPECT_EQ(SidecarProblem(docs / name, home_.edPublic), "") << name;
  }
}

}  // namespace
}  // namespace sealwick::signer
