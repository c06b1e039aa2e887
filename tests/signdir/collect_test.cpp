// SPDX-License-Identifier: Apache-2.0
#include "signdir/collect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/process.h"

namespace sealwick::signdir {
namespace {

namespace fs = std::filesystem;
using sealwick::testkit::TempDir;
using sealwick::testkit::WriteFile;

// The files of a collection that must succeed.
std::vector<std::string> files(const fs::path& dir, bool recursive, const Filter& filter = {}) {
  // An error and an unreadable subdirectory both count as test failures here, so callers can
  // compare the returned list alone. The failure text calls got.error() only when got holds no
  // value, because a passing expectation does not evaluate what is streamed into it.
  auto got = collectFiles(dir.string(), recursive, filter);
  EXPECT_TRUE(got) << dir << ": " << errors::Text(got.error());
  // The && stops at a failed result, so got is not dereferenced when it holds an error; the if
  // below guards the loop in the same way.
  EXPECT_TRUE(got && got->Unreadable.empty()) << dir;
  std::vector<std::string> paths;
  if (got) {
    for (const fileio::FileAt& f : got->Files) paths.push_back(f.Path);
  }
  return paths;
}

TEST(ShouldSignTest, InitialTable) {
  const Filter filter;
  // The nine refused suffixes in the cases are vrfy, pem, pub, meta, enc, sig, key, pyc and pyo,
  // so an extension added to the table needs a new case as well as a new count.
  EXPECT_EQ(filter.skipExtensions().size(), 9u);
  struct {
    const char* name;
    bool sign;
  } cases[] = {
      {"README", true},   {"report.pdf", true}, {"archive.tar.gz", true}, {"trailing.", true},
      {"a b.txt", true},  {".env", false},      {".gitignore", false},    {"doc.vrfy", false},
      {"KEY.PEM", false}, {"id.Pub", false},    {"x.meta", false},        {"x.enc", false},
      {"x.sig", false},   {"x.key", false},     {"m.pyc", false},         {"m.PYO", false},
      {"pem", true},      {"x.pem.txt", true},
  };
  // The last extension decides, whatever its case: KEY.PEM is refused, while x.pem.txt counts as
  // .txt and is signed. A bare "pem" has no dot and so no extension. A leading dot refuses .env
  // and .gitignore although neither is in the table.
  for (auto c : cases) EXPECT_EQ(filter.shouldSign(c.name), c.sign) << c.name;
}

// The value may come with or without its dot and in either case, and the file name's own case does
// not matter either, so each of the three spellings must refuse both a.log and B.LOG.
TEST(ShouldSignTest, ExcludeValuesAreNormalised) {
  for (const char* value : {"log", ".log", ".LOG"}) {
    Filter filter;
    filter.addExclude(value);
    EXPECT_FALSE(filter.shouldSign("a.log")) << value;
    EXPECT_FALSE(filter.shouldSign("B.LOG")) << value;
    EXPECT_TRUE(filter.shouldSign("a.txt")) << value;
  }
  Filter filter;
  filter.addExclude("tar.gz");
  EXPECT_TRUE(filter.shouldSign("x.tar.gz"));  // its extension is .gz
  filter.addExclude("");
  EXPECT_FALSE(filter.shouldSign("name."));
  // A name without a dot has no extension that an exclusion could match.
  EXPECT_TRUE(filter.shouldSign("README"));
  // Each filter has its own table.
  EXPECT_TRUE(Filter().shouldSign("a.log"));
}

TEST(CollectFilterTest, ExcludedExtensionsAreLeftOut) {
  TempDir tmp;
  for (const char* n : {"a.log", "b.txt", "c.LOG"}) WriteFile(tmp.path() / n, "x");
  Filter filter;
  filter.addExclude("log");
  EXPECT_EQ(files(tmp.path(), false, filter),
            (std::vector<std::string>{(tmp.path() / "b.txt").string()}));
  // The same directory without the exclusion gives all three files, which shows that the filter
  // passed in, and nothing else, removed a.log and c.LOG.
  EXPECT_EQ(files(tmp.path(), false).size(), 3u);
}

// A tree with every kind of entry the walk must tell apart.
class CollectTest : public ::testing::Test {
 protected:
  // Directories are made before the files that go into them. The tree holds both node_modules and
  // Node_Modules, so it needs a file system that tells case apart.
  void SetUp() override {
    root_ = tmp_.path() / "root";
    for (const char* d : {"sub", "sub/deeper", ".git", ".hidden", "node_modules", "Node_Modules",
                          "venv", "__pycache__", ".sealwick", "a", "a-b", "sub/.github"}) {
      fs::create_directories(root_ / d);
    }
    for (const char* f : {"README", "a.txt", "KEY.PEM", "doc.vrfy", ".env", "sub/c.txt", "sub/.dot",
                          "sub/deeper/d.md", ".git/config", ".hidden/h.txt", "node_modules/m.js",
                          "Node_Modules/n.js", "venv/v.py", "__pycache__/p.txt",
                          ".sealwick/config.json", "a/x", "a-b/x", "sub/.github/w.yml"}) {
      WriteFile(root_ / f, "x");
    }
    // The walk must list this link as one entry and not descend through it: link-dir is expected
    // in the results, link-dir/c.txt is not.
    fs::create_directory_symlink(root_ / "sub", root_ / "link-dir");
    // The target does not exist, yet the link itself is still expected in the list.
    fs::create_symlink(root_ / "missing", root_ / "dangling");
  }

  // Paths are cut down to the part below root_, so expectations do not depend on where the
  // temporary directory lies. The order is left as collected, which lets the tests check sorting
  // too.
  std::vector<std::string> collect(bool recursive) const {
    std::vector<std::string> got = files(root_, recursive);
    for (std::string& p : got) p = relativePath(root_.string(), p);
    return got;
  }

  TempDir tmp_;
  fs::path root_;
};

TEST_F(CollectTest, FlatTakesTopLevelFilesAndLinks) {
  // Upper case sorts before lower case by byte value, so README comes first. KEY.PEM, doc.vrfy and
  // .env fall to the filter, and nothing from a subdirectory appears.
  EXPECT_EQ(collect(false), (std::vector<std::string>{"README", "a.txt", "dangling", "link-dir"}));
}

TEST_F(CollectTest, RecursiveSkipsHiddenAndToolDirectoriesAndSortsByBytes) {
  // "a-b/x" < "a.txt" < "a/x": the separator sorts as an ordinary byte.
  EXPECT_EQ(collect(true),
            (std::vector<std::string>{"Node_Modules/n.js", "README", "a-b/x", "a.txt", "a/x",
                                      "dangling", "link-dir", "sub/c.txt", "sub/deeper/d.md"}));
}

TEST_F(CollectTest, RecursiveStartInSkippedDirectoryCollectsNothing) {
  // A recursive walk applies the skip rule to the starting directory's own name as well; a flat
  // one does not, so the same directory then yields its file.
  for (const char* d : {".hidden", "node_modules", "venv", "__pycache__"}) {
    EXPECT_TRUE(files(root_ / d, true).empty()) << d;
    EXPECT_FALSE(files(root_ / d, false).empty()) << d;
  }
  // The skip list compares names with their case, so this spelling is an ordinary directory.
  EXPECT_EQ(files(root_ / "Node_Modules", true).size(), 1u);
}

// A directory that can't be read is an error, not an empty directory.
TEST_F(CollectTest, UnreadableDirectoryIsAnError) {
  const std::pair<std::string, const char*> cases[] = {
      {"nope", "No such file or directory"},
      {"README", "Not a directory"},
  };
  for (const auto& [name, reason] : cases) {
    for (bool recursive : {false, true}) {
      auto got = collectFiles((root_ / name).string(), recursive);
      // This must be an ASSERT, since the next check calls error(), which is meaningful only on a
      // failed result.
      ASSERT_FALSE(got) << name;
      EXPECT_EQ(errors::Text(got.error()),
                "failed to read directory " + (root_ / name).string() + ": " + reason);
    }
  }
}

TEST(CollectOddNamesTest, NamesAreBytes) {
  TempDir tmp;
  // The long name is 251 + 4 = 255 bytes, the usual limit for one name on Linux file systems.
  const std::string names[] = {"with space.txt", "\xff\xfe-not-utf8.txt",
                               std::string(251, 'n') + ".txt", "line\nbreak.txt",
                               "caf\xc3\xa9.txt"};
  for (const std::string& n : names) WriteFile(tmp.path() / n, "x");
  // A deep chain of directories must not exhaust anything.
  fs::path deep = tmp.path();
  // Each level adds two bytes, "/d", so the chain is 400 bytes long and the whole path stays well
  // under the usual 4096-byte limit.
  for (int i = 0; i < 200; ++i) deep /= "d";
  fs::create_directories(deep);
  WriteFile(deep / "bottom.txt", "x");

  std::vector<std::string> flat = files(tmp.path(), false);
  EXPECT_EQ(flat.size(), std::size(names));
  std::vector<std::string> all = files(tmp.path(), true);
  // The extra one is bottom.txt at the end of the chain.
  ASSERT_EQ(all.size(), std::size(names) + 1);
  for (const std::string& n : names) {
    EXPECT_NE(std::find(all.begin(), all.end(), (tmp.path() / n).string()), all.end()) << n;
  }
  EXPECT_NE(std::find(all.begin(), all.end(), (deep / "bottom.txt").string()), all.end());
}

TEST(AbsolutePathTest, CleansLexically) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/", "/"},     {"/a/b/../c/./", "/a/c"}, {"//x//y/", "/x/y"},       {"/..", "/"},
      {"/a/..", "/"}, {"/a/b/../../..", "/"},   {"/.hidden/", "/.hidden"}, {"/a/...", "/a/..."}};
  for (auto c : cases) {
    // Cleaning works on the text alone, so none of these paths has to exist. In "/a/b/../c/./" the
    // ".." removes b and the "." vanishes, leaving "/a/c". A ".." at the root stays at the root,
    // and "..." is an ordinary name.
    auto got = absolutePath(c.in, "");
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(absolutePath("", "").value(), cwd);
  EXPECT_EQ(absolutePath(".", "").value(), cwd);
  // The root case is separate because cwd + "/y" would otherwise begin with two slashes.
  EXPECT_EQ(absolutePath("x/../y/", "").value(), cwd == "/" ? "/y" : cwd + "/y");
}

// The shell's name for the working directory is kept while it names that
// directory (a path through a link reads as typed), and ignored otherwise.
TEST(AbsolutePathTest, ShellNameOnlyWhileItNamesTheWorkingDirectory) {
  testkit::TempDir tmp;
  const fs::path link = tmp.path() / "here";
  fs::create_directory_symlink(fs::current_path(), link);
  const std::string cwd = fs::current_path().string();
  struct {
    std::string pwd, want;
  } cases[] = {
      {link.string(), link.string() + "/a"},         // the working directory through a link
      {tmp.path().string(), cwd + "/a"},             // another directory
      {"here", cwd + "/a"},                          // not absolute
      {(tmp.path() / "gone").string(), cwd + "/a"},  // nothing there
  };
  // Just the first case names the working directory, so just there does the result keep the given
  // spelling; the others fall back to the path the system reports. The file "a" need not exist.
  for (const auto& c : cases) EXPECT_EQ(absolutePath("a", c.pwd).value(), c.want) << c.pwd;
}

TEST(RelativePathTest, InsideTheDirectory) {
  EXPECT_EQ(relativePath("/a", "/a/b/c"), "b/c");
  // The root already ends in the separator, so removing the directory and one more byte would eat
  // the "x".
  EXPECT_EQ(relativePath("/", "/x"), "x");
  EXPECT_EQ(relativePath("/a", "/a"), ".");
}

}  // namespace
}  // namespace sealwick::signdir
