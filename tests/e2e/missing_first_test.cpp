// SPDX-License-Identifier: Apache-2.0
// A file given that is not there is said first, before a configuration that
// cannot be used: the programs that read a document name it, with exit 2.
#include <gtest/gtest.h>

#include "support/process.h"
#include "testkit/files.h"

namespace sealwick {
namespace {

TEST(MissingFirstTest, TheMissingFileIsNamedBeforeTheConfiguration) {
  testkit::TempDir home;
  testkit::WriteFile(home.path() / "config.json", "{ not json");
  const std::string missing = (home.path() / "nothing.enc").string();
  const struct {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"sealwick-decrypt", {missing}},
      {"sealwick-verify", {missing}},
  };
  for (const auto& c : cases) {
    testing::RunResult r =
        testing::RunProgram(c.program, c.args, {{"SEALWICK_HOME", home.path().string()}});
    EXPECT_EQ(r.exitCode, 2) << c.program << ": " << r.err;
    EXPECT_EQ(r.err, "Error: cannot read " + missing + ": No such file or directory\n")
        << c.program;
  }
}

}  // namespace
}  // namespace sealwick
