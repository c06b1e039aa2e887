// SPDX-License-Identifier: Apache-2.0
// The key tool of the scripts: both files written, the private key readable
// by its owner only, also when it replaces a file that others could read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "mldsa/mldsa.h"
#include "support/process.h"
#include "testkit/files.h"

namespace sealwick::e2e {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(PQKeyToolTest, PrivateKeyIsOwnerOnly) {
  testkit::TempDir dir;
  // A file left over with wide permissions must not pass them on.
  testkit::WriteFile(dir / "old.key", "old");
  fs::permissions(dir / "old.key", fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
  for (const char* name : {"new.key", "old.key"}) {
    SCOPED_TRACE(name);
    auto r = testing::RunProgram("pqkey", {(dir / name).string(), (dir / "pub").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(modeOf(dir / name), 0600u);
    EXPECT_EQ(fs::file_size(dir / name), mldsa::kPrivateKeySize);
    EXPECT_EQ(fs::file_size(dir / "pub"), mldsa::kPublicKeySize);
    EXPECT_EQ(modeOf(dir / "pub") & 0600, 0600u);
  }
  auto usage = testing::RunProgram("pqkey", {"only-one"});
  EXPECT_EQ(usage.exitCode, 2);
}

}  // namespace
}  // namespace sealwick::e2e
