// SPDX-License-Identifier: Apache-2.0
// The helper that runs the built programs: a program it could not start is
// an error of the test, not an exit code of the program, and a program run
// as an unprivileged user is reachable by that user wherever the build tree
// lies (a checkout in root's home is mode 0700).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/process.h"
#include "testkit/files.h"
#include "version/version.h"

namespace {

namespace fs = std::filesystem;
using sealwick::testing::BinDir;
using sealwick::testing::kCannotDropPrivileges;
using sealwick::testing::RunOptions;
using sealwick::testing::RunProgramWith;
using sealwick::testing::RunResult;
using sealwick::testkit::TempDir;

TEST(RunHelperTest, ProgramUnderAPrivateDirectoryRunsUnprivileged) {
  TempDir tmp;
  const fs::path home = tmp / "root-home";
  fs::create_directories(home / "project/build");
  const fs::path program = home / "project/build/sealwick-sign-dir";
  fs::copy_file(BinDir() / "sealwick-sign-dir", program);
  fs::permissions(home, fs::perms::owner_all);
  RunOptions options;
  options.Unprivileged = true;
  RunResult r = RunProgramWith(program.string(), {"--version"}, options);
  if (r.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "no unprivileged user";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string("sealwick-sign-dir v") + sealwick::version::kSignDir + "\n");
}

TEST(RunHelperTest, AFailedStartIsReportedNotTakenForAnExitCode) {
  TempDir tmp;
  const fs::path notExecutable = tmp / "plain-file";
  sealwick::testkit::WriteFile(notExecutable, "not a program");
  struct Case {
    std::string program;
    RunOptions options;
    std::string says;
  };
  RunOptions missingDir;
  missingDir.Workdir = tmp / "no-such-dir";
  const Case cases[] = {
      {(tmp / "missing").string(), {}, "exec: No such file or directory"},
      {notExecutable.string(), {}, "exec: Permission denied"},
      {"sealwick-sign-dir", missingDir, "chdir: No such file or directory"},
  };
  for (const Case& c : cases) {
    try {
      RunResult r = RunProgramWith(c.program, {"--version"}, c.options);
      ADD_FAILURE() << c.program << " gave exit code " << r.exitCode;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("could not start"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
