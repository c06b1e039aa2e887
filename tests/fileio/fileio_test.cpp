// SPDX-License-Identifier: Apache-2.0
#include "fileio/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "testkit/files.h"

namespace sealwick::fileio {
namespace {

// The directory and name are joined and then cleaned as text: "a//b/./" with "config.json" loses
// the empty and "." parts and gives "a/b/config.json", and "a/b" with ".." steps back to "a". An
// absolute name replaces the directory, and an empty directory adds no leading slash.
TEST(JoinPathTest, JoinsAndCleans) {
  struct {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {
      {".", ".sealwick", ".sealwick"},
      {"/", ".sealwick", "/.sealwick"},
      {"a//b/./", "config.json", "a/b/config.json"},
      {"a/b/../c", "x", "a/c/x"},
      {"rel", "x", "rel/x"},
      {"/h/", "cache", "/h/cache"},
      {"", "x", "x"},
      {"/a", "/b", "/b"},
      {"a/b", "..", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir;
}

using testkit::TempDir;
using testkit::WriteFile;
namespace fs = std::filesystem;

TEST(ReadAllTest, WholeFileLimitAndErrors) {
  TempDir dir;
  WriteFile(dir / "f", std::string(1000, 'x'));
  const std::string path = (dir / "f").string();
  EXPECT_EQ(ReadAll(path, 1000).value().size(), 1000u);
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999 with ErrTooLarge,
  // instead of coming back cut short. A new File per limit keeps an earlier read from affecting
  // the next.
  for (size_t limit : {size_t{1000}, size_t{5000}}) {
    auto file = File::Open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->ReadAll(limit).value().size(), 1000u) << limit;
  }
  for (size_t limit : {size_t{0}, size_t{999}}) {
    auto file = File::Open(path);
    ASSERT_TRUE(file);
    auto cut = file->ReadAll(limit);
    ASSERT_FALSE(cut) << limit;
    EXPECT_EQ(cut.error(), ErrTooLarge()) << limit;
  }
  auto missing = ReadAll((dir / "none").string(), 1000);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  // Wrapping adds context but must keep the cause findable, or callers could no longer tell a
  // missing file from other failures.
  EXPECT_TRUE(IsNotExist(errors::Wrap(missing.error(), "failed to read")));
  auto directory = ReadAll(dir.path().string(), 1000);
  ASSERT_FALSE(directory);
  EXPECT_FALSE(IsNotExist(directory.error()));
  EXPECT_EQ(errors::Text(directory.error()), "Is a directory");
}

TEST(SizeTest, SizeAndError) {
  TempDir dir;
  WriteFile(dir / "f", std::string(1234, 'x'));
  EXPECT_EQ(*Size((dir / "f").string()), 1234);
  auto missing = Size((dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::Text(missing.error()), "No such file or directory");
}

TEST(MakeDirsTest, ParentsModeAndAFileInTheWay) {
  TempDir dir;
  const fs::path deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(MakeDirs(deep.string(), 0700));
  ASSERT_TRUE(MakeDirs(deep.string() + "/", 0700));  // there already
  for (const fs::path& p : {dir / "a", dir / "a" / "b", deep}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits. Parents made on the way get the requested mode too, not
    // only the last directory.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  WriteFile(dir / "file", "x");
  auto st = MakeDirs((dir / "file" / "sub").string(), 0700);
  ASSERT_FALSE(st);
  auto* sys = errors::As<errors::SystemError>(st.error());
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->Code(), ENOTDIR);
  // Here the last component itself is a regular file, and the answer is ENOTDIR, not the success
  // given for an existing directory.
  auto taken = MakeDirs((dir / "file").string(), 0700);
  ASSERT_FALSE(taken);
  EXPECT_EQ(errors::As<errors::SystemError>(taken.error())->Code(), ENOTDIR);
}

TEST(ListFilesTest, FilesAndLinksButNoDirectories) {
  TempDir dir;
  WriteFile(dir / "b", "x");
  WriteFile(dir / ".hidden", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "missing", dir / "dangling");
  fs::create_directory_symlink(dir / "sub", dir / "link-dir");
  auto names = ListFiles(dir.path().string());
  // Directory order is unspecified, so sort before comparing. The link to a directory is listed
  // because an entry is judged by itself, not by what it points to.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "b", "dangling", "link-dir"}));
  EXPECT_TRUE(ListFiles((dir / "none").string()).empty());
}

}  // namespace
}  // namespace sealwick::fileio
