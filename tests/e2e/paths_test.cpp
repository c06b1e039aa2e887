// SPDX-License-Identifier: Apache-2.0
// The programs given paths as their system spells them: under wine
// (SEALWICK_TEST_WINDOWS_BUILD) with drive letters and backslashes, natively
// with slashes. A document named by an absolute path and by one through "..",
// in a directory given with a trailing separator, and one beyond Windows'
// 260-character limit, each signed, verified, sealed into a bundle and
// opened elsewhere without --out: the document lands beside its envelope
// under its plain name. And a home (USERPROFILE or HOME, or SEALWICK_HOME)
// whose name is not ASCII, with which every program runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/network.h"
#include "support/process.h"
#include "testkit/files.h"

namespace sealwick {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// path as the program's system spells it: under wine on drive Z: (wine's
// view of the Unix root) with backslashes.
std::string spelled(const fs::path& path) {
  std::string s = path.string();
  if (!testing::UnderWine()) return s;
  std::replace(s.begin(), s.end(), '/', '\\');
  return s.starts_with('\\') ? "Z:" + s : s;
}

std::string separator() {
  return testing::UnderWine() ? "\\" : "/";
}

class PathsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net_ = new testing::TestNetwork(); }
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(net_->Ready()) << net_->Problem(); }

  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const fs::path& workdir = {},
                const std::map<std::string, std::string>& env = {}) const {
    testing::RunOptions options;
    options.Env = net_->Env();
    for (const auto& [k, v] : env) options.Env[k] = v;
    options.Workdir = workdir;
    return testing::RunProgramWith(program, args, options);
  }

  // Signs docs (named with a trailing separator), seals docs/<name> as
  // `document` names it from workdir, moves the envelope to inbox and opens
  // it there without --out.
  void roundTrip(const fs::path& docs, const std::string& name, const std::string& document,
                 const fs::path& workdir) {
    const std::string content = "a document named " + name + "\n";
    WriteFile(docs / name, content);
    RunResult r = run("sealwick-sign-dir", {spelled(docs) + separator(), "--profile", "pq"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(fs::exists(docs / (name + ".vrfy"))) << r.out;
    r = run("sealwick-verify", {spelled(docs / name)});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    r = run("sealwick-encrypt",
            {document, "team@" + net_->Domain(), "--key", "finance", "--no-tui"}, workdir);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(fs::exists(docs / (name + ".enc"))) << r.out;
    const fs::path inbox = work_ / "inbox";
    fs::create_directories(inbox);
    fs::rename(docs / (name + ".enc"), inbox / (name + ".enc"));
    fs::rename(docs / (name + ".meta"), inbox / (name + ".meta"));

    r = run(
        "sealwick-decrypt",
        {spelled(inbox / (name + ".enc")), "--key", net_->RecipientKey("org", "finance-encrypt")},
        work_.path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(inbox / name), content);
    EXPECT_TRUE(fs::exists(inbox / (name + ".vrfy")));
    EXPECT_TRUE(r.out.ends_with("  verified\n")) << r.out;
    EXPECT_FALSE(fs::exists(work_ / name)) << "the working directory took the document";
  }

  static testing::TestNetwork* net_;
  TempDir work_;
};

testing::TestNetwork* PathsTest::net_ = nullptr;

TEST_F(PathsTest, AnAbsolutePathLandsBesideTheEnvelope) {
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs);
  roundTrip(docs, "r.pdf", spelled(docs / "r.pdf"), {});
}

TEST_F(PathsTest, APathThroughTheParentLandsBesideTheEnvelope) {
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs);
  fs::create_directories(work_ / "elsewhere");
  const std::string sep = separator();
  roundTrip(docs, "r.pdf", ".." + sep + "docs" + sep + "r.pdf", work_ / "elsewhere");
}

TEST_F(PathsTest, PathsBeyondTheWindowsLimit) {
  fs::path docs = work_.path();
  while (docs.string().size() < 280) docs /= std::string(40, 'd');
  fs::create_directories(docs);
  const std::string name = std::string(30, 'r') + ".pdf";
  ASSERT_GT((docs / name).string().size(), 260u);
  roundTrip(docs, name, spelled(docs / name), {});
}

// The home named through the user's profile folder, or by SEALWICK_HOME,
// with characters outside ASCII (and outside any one ANSI code page). Wine
// sets USERPROFILE itself, whatever the Unix environment holds: there the
// profile folder is set by cmd, just before the program starts.
TEST_F(PathsTest, AHomeWhoseNameIsNotAscii) {
  const fs::path profile = work_ / "na\xC3\xAFve-\xE6\x9D\xB1\xE4\xBA\xAC";
  fs::create_directories(profile);
  fs::copy(net_->Path("home"), profile / ".sealwick", fs::copy_options::recursive);
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "r.txt", "signed from a home that is not ASCII\n");

  for (const bool throughProfile : {true, false}) {
    SCOPED_TRACE(throughProfile ? "through the profile folder" : "through SEALWICK_HOME");
    auto runIn = [&](const std::string& program, const std::vector<std::string>& args) {
      if (!throughProfile)
        return run(program, args, {}, {{"SEALWICK_HOME", spelled(profile / ".sealwick")}});
      if (!testing::UnderWine())
        return run(program, args, {}, {{"SEALWICK_HOME", ""}, {"HOME", profile.string()}});
      std::string line = "set USERPROFILE=" + spelled(profile) + "&& " +
                         spelled(*testing::WindowsBuild() / (program + ".exe"));
      for (const std::string& a : args) line += " " + a;
      return run("/usr/bin/wine", {"cmd", "/c", line}, {}, {{"SEALWICK_HOME", ""}});
    };
    for (const char* program : {"sealwick-sign-dir", "sealwick-encrypt", "sealwick-verify",
                                "sealwick-decrypt", "sealwick-setup"}) {
      RunResult r = runIn(program, {"--version"});
      EXPECT_EQ(r.exitCode, 0) << program << ": " << r.out << r.err;
    }
    RunResult r = runIn("sealwick-setup", {"show"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The home it read, as the system gave it.
    EXPECT_NE(r.out.find("Configuration home "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(profile.filename().string()), std::string::npos) << r.out;
    r = runIn("sealwick-sign-dir", {spelled(docs), "--profile", "pq"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = runIn("sealwick-verify", {spelled(docs / "r.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = runIn("sealwick-encrypt",
              {spelled(docs / "r.txt"), "team@" + net_->Domain(), "--key", "finance", "--no-tui"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    fs::create_directories(work_ / "inbox");
    fs::rename(docs / "r.txt.enc", work_ / "inbox" / "r.txt.enc");
    fs::rename(docs / "r.txt.meta", work_ / "inbox" / "r.txt.meta");
    r = runIn("sealwick-decrypt",
              {spelled(work_ / "inbox" / "r.txt.enc"), "--key",
               spelled(net_->RecipientKey("org", "finance-encrypt")), "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
}

}  // namespace
}  // namespace sealwick
