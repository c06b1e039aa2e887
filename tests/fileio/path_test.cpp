// SPDX-License-Identifier: Apache-2.0
// The path rules of both systems, on every system: taken apart by text
// alone, so the Windows spellings (drives, shares, backslashes) are checked
// on Linux too, and the POSIX rule keeps a backslash as part of a name.
#include <gtest/gtest.h>

#include "fileio/fileio.h"

namespace sealwick::fileio {
namespace {

struct PathCase {
  const char* path;
  const char* base;
  const char* dir;
  const char* splitDir;  // SplitDir's directory part; its name part is the rest
  bool absolute;
};

void check(PathStyle style, std::initializer_list<PathCase> cases) {
  for (const PathCase& c : cases) {
    EXPECT_EQ(BaseName(c.path, style), c.base) << c.path;
    EXPECT_EQ(DirName(c.path, style), c.dir) << c.path;
    const DirAndName split = SplitDir(c.path, style);
    EXPECT_EQ(split.Dir, c.splitDir) << c.path;
    EXPECT_EQ(split.Dir + split.Name, c.path) << c.path;
    EXPECT_EQ(IsAbsolute(c.path, style), c.absolute) << c.path;
  }
}

TEST(PathTest, Posix) {
  check(PathStyle::kPosix, {
                               {"report.pdf", "report.pdf", ".", "", false},
                               {"dir/sub/report.pdf", "report.pdf", "dir/sub", "dir/sub/", false},
                               {"/abs/x", "x", "/abs", "/abs/", true},
                               {"/x", "x", "/", "/", true},
                               {"dir/x/", "x", "dir", "dir/x/", false},
                               {"a//b", "b", "a", "a//", false},
                               {"/", "/", "/", "/", true},
                               {"//", "/", "/", "//", true},
                               {"", ".", ".", "", false},
                               {"../docs/r.pdf", "r.pdf", "../docs", "../docs/", false},
                               // A backslash is a character of the name.
                               {"C:\\docs\\r.pdf", "C:\\docs\\r.pdf", ".", "", false},
                               {"a\\b/c\\d", "c\\d", "a\\b", "a\\b/", false},
                           });
}

TEST(PathTest, Windows) {
  check(
      PathStyle::kWindows,
      {
          {"report.pdf", "report.pdf", ".", "", false},
          {"C:\\docs\\r.pdf", "r.pdf", "C:\\docs", "C:\\docs\\", true},
          {"C:/docs/r.pdf", "r.pdf", "C:/docs", "C:/docs/", true},
          {"..\\docs\\r.pdf", "r.pdf", "..\\docs", "..\\docs\\", false},
          {"a/b\\c", "c", "a/b", "a/b\\", false},
          {"C:\\docs\\", "docs", "C:\\", "C:\\docs\\", true},
          {"C:\\r.pdf", "r.pdf", "C:\\", "C:\\", true},
          {"C:\\", "C:\\", "C:\\", "C:\\", true},
          // A drive's current directory, not its root.
          {"C:r.pdf", "r.pdf", "C:", "C:", false},
          {"d:", "d:", "d:", "d:", false},
          {"\\r.pdf", "r.pdf", "\\", "\\", false},
          {"\\\\server\\share\\r.pdf", "r.pdf", "\\\\server\\share\\", "\\\\server\\share\\", true},
          {"\\\\?\\C:\\long\\r.pdf", "r.pdf", "\\\\?\\C:\\long", "\\\\?\\C:\\long\\", true},
          {"", ".", ".", "", false},
      });
}

TEST(PathTest, NativeStyleIsTheSystems) {
  const PathStyle native = NativePathStyle();
  EXPECT_EQ(BaseName("docs\\r.pdf"), native == PathStyle::kWindows ? "r.pdf" : "docs\\r.pdf");
  EXPECT_EQ(BaseName("docs/r.pdf"), "r.pdf");
}

TEST(PathTest, TempDirAndWorkingDirectory) {
  if (NativePathStyle() == PathStyle::kPosix) {
    EXPECT_EQ(TempDir(""), "/tmp");
    EXPECT_EQ(TempDir("/var/tmp"), "/var/tmp");
  } else {
    // The system's folder, whatever TMPDIR says.
    EXPECT_TRUE(IsAbsolute(TempDir("/var/tmp"))) << TempDir("/var/tmp");
  }
  auto tmp = Info(TempDir(""));
  ASSERT_TRUE(tmp) << errors::Text(tmp.error());
  EXPECT_TRUE(tmp->Directory);
  auto cwd = WorkingDirectory();
  ASSERT_TRUE(cwd) << errors::Text(cwd.error());
  EXPECT_TRUE(IsAbsolute(*cwd)) << *cwd;
  auto here = Info("."), there = Info(*cwd);
  ASSERT_TRUE(here && there);
  EXPECT_TRUE(here->SameFile(*there));
}

}  // namespace
}  // namespace sealwick::fileio
