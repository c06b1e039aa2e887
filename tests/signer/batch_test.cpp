// SPDX-License-Identifier: Apache-2.0
// The signing run with several files in flight: the output is the one a
// strictly sequential run prints (lines in list order, summary, exit code),
// whatever finishes first; and a run killed at any point leaves every
// replaced sidecar either the old one or a complete new one.
#include "signer/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "crypto/sign.h"
#include "signer_fixture.h"
#include "vrfy/document.h"

namespace sealwick::signer {
namespace {

namespace fs = std::filesystem;
using test::Home;
using testing::RunProgram;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

std::string withoutTime(const std::string& out) {
  return std::regex_replace(out, std::regex("Done in [0-9.]+s"), "Done in <t>s");
}

TEST(FilesInFlightSettingTest, ParsesOnlyPositiveIntegers) {
  const std::vector<std::pair<std::string, std::optional<size_t>>> cases = {
      {"1", 1},
      {"16", 16},
      {"0064", kMaxFilesInFlight},
      {"65", kMaxFilesInFlight},
      {"99999999999999999999999", kMaxFilesInFlight},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"+3", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"4x", std::nullopt},
      {"two", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(ParseFilesInFlight(text), want) << '"' << text << '"';
  }
}

class SignDirInFlightTest : public ::testing::Test {
 protected:
  SignDirInFlightTest() {
    home_.writeStandardConfig();
    // A large file first, so that with several in flight it finishes after
    // the small ones behind it.
    WriteFile(tree_ / "a-large.bin", std::string(24 << 20, 'L'));
    for (int i = 0; i < 40; ++i) {
      WriteFile(tree_ / ("f" + std::to_string(100 + i) + ".txt"), "file " + std::to_string(i));
    }
    // In the middle, a file whose sidecar cannot be written: its name is
    // taken by a directory that is not empty.
    fs::create_directories(tree_ / "f120.txt.vrfy" / "inside");
  }

  testing::RunResult run(const std::string& jobs) {
    return RunProgram("sealwick-sign-dir", {tree_.path().string()},
                      {{"SEALWICK_HOME", home_.dir.path().string()}, {"SEALWICK_SIGN_JOBS", jobs}});
  }

  Home home_;
  TempDir tree_;
};

// Run twice per setting: the first run writes new sidecars, the second
// replaces them (the grouped, flushed path).
TEST_F(SignDirInFlightTest, OutputDoesNotDependOnFilesInFlight) {
  std::vector<std::string> firsts, seconds;
  for (const std::string jobs : {"1", "16", "", "2"}) {
    SCOPED_TRACE("SEALWICK_SIGN_JOBS=" + jobs);
    for (auto& e : fs::directory_iterator(tree_.path())) {
      if (e.path().extension() == ".vrfy" && e.is_regular_file()) fs::remove(e.path());
    }
    for (auto* outputs : {&firsts, &seconds}) {
      auto r = run(jobs);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      outputs->push_back(withoutTime(r.out));
    }
  }
  const std::string& want = firsts[0];
  EXPECT_EQ(seconds[0], want);
  for (size_t i = 1; i < firsts.size(); ++i) {
    EXPECT_EQ(firsts[i], want) << "setting " << i;
    EXPECT_EQ(seconds[i], want) << "setting " << i;
  }

  // The sequential run's output, line by line.
  std::string lines = "  [OK]   a-large.bin\n";
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(100 + i) + ".txt";
    lines += i == 20 ? "  [FAIL] " + name + " — failed to write .vrfy JSON: Is a directory\n"
                     : "  [OK]   " + name + "\n";
  }
  EXPECT_NE(want.find("\n\n" + lines + "\nDone in <t>s — 40 signed, 1 failed, 41 total\n"),
            std::string::npos)
      << want;
  EXPECT_TRUE(fs::is_directory(tree_ / "f120.txt.vrfy" / "inside"));
  EXPECT_TRUE(fs::is_regular_file(tree_ / "f139.txt.vrfy"));
}

// The API the run is built on: outcomes come back once each, in list order,
// on the calling thread, with each file's own error.
TEST(SignAllTest, ReportsEveryFileInOrderOnTheCallingThread) {
  Home home;
  home.writeStandardConfig();
  NewOptions options;
  options.Home = home.dir.path().string();
  auto s = New("ed", options);
  ASSERT_TRUE(s) << errors::Text(s.error());
  TempDir tree;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    const fs::path p = tree / ("d" + std::to_string(1000 + i));
    if (i % 97 != 5) WriteFile(p, std::string(static_cast<size_t>(i) * 37, 'x'));
    paths.push_back(p.string());
  }
  for (size_t jobs : {size_t{1}, size_t{7}, size_t{64}}) {
    SCOPED_TRACE(jobs);
    std::vector<size_t> seen;
    const auto caller = std::this_thread::get_id();
    std::vector<fileio::FileAt> files;
    for (const std::string& p : paths) files.push_back(fileio::FileAt::OfPath(p));
    SignAll(**s, files, SignOptions{}, jobs, [&](size_t i, const errors::Result<SignResult>& r) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      seen.push_back(i);
      const bool missing = i % 97 == 5;
      EXPECT_EQ(r.has_value(), !missing) << i;
      if (r) {
        EXPECT_EQ(r->VrfyPath, paths[i] + ".vrfy");
      } else if (missing) {
        EXPECT_NE(errors::Text(r.error()).find("No such file"), std::string::npos);
      }
    });
    ASSERT_EQ(seen.size(), paths.size());
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
  }
}

// What a sidecar may be after a kill: byte for byte the old one, or a whole
// new document for the file's content.
void expectOldOrNew(const fs::path& sidecar, const std::string& old) {
  const std::string now = ReadFile(sidecar);
  if (now == old) return;
  auto doc = vrfy::Parse(sidecar.string());
  ASSERT_TRUE(doc) << sidecar << " is neither the old sidecar nor a whole new one (" << now.size()
                   << " bytes): " << errors::Text(doc.error());
  auto hash = crypto::HashFile((sidecar.parent_path() / sidecar.stem()).string());
  ASSERT_TRUE(hash);
  EXPECT_EQ(doc->Payload.DocumentHash, *hash) << sidecar;
}

// Kills a re-signing run at many points: after a growing number of output
// bytes, and at short delays before any output.
TEST(SignDirCrashTest, KilledRunLeavesEachReplacedSidecarOldOrNew) {
  Home home;
  home.writeStandardConfig();
  TempDir tree;
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(tree / ("doc" + std::to_string(1000 + i) + ".txt"),
              "document " + std::to_string(i) + "\n" + std::string(i % 13 * 300, 'c'));
  }
  const std::string homeDir = home.dir.path().string();
  const std::string exe = (testing::BinDir() / "sealwick-sign-dir").string();
  auto first =
      RunProgram("sealwick-sign-dir", {tree.path().string()}, {{"SEALWICK_HOME", homeDir}});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;

  struct KillPoint {
    size_t afterBytes;  // of standard output; 0: use the delay
    useconds_t delayUs;
  };
  std::vector<KillPoint> points;
  for (useconds_t us : {0u, 500u, 2000u, 8000u, 20000u, 50000u}) points.push_back({0, us});
  for (size_t bytes = 1; bytes < 12000; bytes = bytes * 2 + 37) points.push_back({bytes, 0});

  for (const KillPoint& point : points) {
    SCOPED_TRACE(::testing::Message()
                 << "after " << point.afterBytes << " bytes, " << point.delayUs << " us");
    std::vector<std::string> old;
    for (int i = 0; i < kFiles; ++i) {
      old.push_back(ReadFile(tree / ("doc" + std::to_string(1000 + i) + ".txt.vrfy")));
    }
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string homeVar = "SEALWICK_HOME=" + homeDir;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, STDIN_FILENO);
      close(out[0]);
      setenv("SEALWICK_HOME", homeDir.c_str(), 1);
      setenv("SEALWICK_SIGN_JOBS", "16", 1);
      execl(exe.c_str(), exe.c_str(), tree.path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    if (point.afterBytes == 0) {
      usleep(point.delayUs);
    } else {
      size_t got = 0;
      char buf[512];
      while (got < point.afterBytes) {
        ssize_t n = read(out[0], buf, std::min(sizeof buf, point.afterBytes - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);

    for (int i = 0; i < kFiles; ++i) {
      const fs::path sidecar = tree / ("doc" + std::to_string(1000 + i) + ".txt.vrfy");
      ASSERT_TRUE(fs::exists(sidecar)) << sidecar;
      expectOldOrNew(sidecar, old[static_cast<size_t>(i)]);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace sealwick::signer
