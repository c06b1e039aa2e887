// SPDX-License-Identifier: Apache-2.0
// AtomicWriter: the target shows the old content or the complete new one,
// never anything in between, and nothing else appears in its directory; a
// writer dropped, failed or killed before Commit leaves no trace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <vector>

#include "fileio/fileio.h"
#include "support/process.h"

namespace sealwick::fileio {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(AtomicWriterTest, NewFileAppearsOnlyWhenComplete) {
  TempDir dir;
  const std::string target = (dir / "out.bin").string();
  auto w = AtomicWriter::Create(target, 0640);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->Write(std::string(100000, 'a')));
  // Before the commit the directory holds nothing, or only the hidden
  // temporary file where the system can't make a nameless one.
  if (w->TempPath().empty()) {
    EXPECT_TRUE(names(dir.path()).empty());
  } else {
    EXPECT_EQ(names(dir.path()), std::set<std::string>{fs::path(w->TempPath()).filename()});
  }
  ASSERT_TRUE(w->Commit());
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"out.bin"});
  EXPECT_EQ(ReadFile(target), std::string(100000, 'a'));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);
}

TEST(AtomicWriterTest, ReplacesOnlyOnCommit) {
  TempDir dir;
  const std::string target = (dir / "out.bin").string();
  WriteFile(target, "old");
  auto w = AtomicWriter::Create(target);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->Write(std::string_view("new content")));
  EXPECT_EQ(ReadFile(target), "old");
  ASSERT_TRUE(w->Commit());
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"out.bin"});
  // A file that appeared after Create is replaced too.
  auto late = AtomicWriter::Create((dir / "late").string());
  ASSERT_TRUE(late);
  WriteFile(dir / "late", "someone else's");
  ASSERT_TRUE(late->Write(std::string_view("mine")));
  ASSERT_TRUE(late->Commit());
  EXPECT_EQ(ReadFile(dir / "late"), "mine");
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"late", "out.bin"}));
}

// Space reserved up front and not used is given back: the file ends where
// its content ends and holds no more blocks than that needs.
// A replacement keeps the permissions of the file it replaces, never more
// than the writer asks for, and (where the process may) its owner: a 0600
// sidecar once came back 0644 after re-signing.
TEST(AtomicWriterTest, ReplacementKeepsModeAndOwner) {
  TempDir dir;
  const std::string path = (dir / "doc.txt.vrfy").string();
  struct Case {
    unsigned before, asked, after;
  } cases[] = {
      {0600, 0666, 0600},
      {0640, 0666, 0640},
      {0664, 0666, 0664},
      {0444, 0666, 0444},
      // Never wider than the writer wants (an envelope is written 0600).
      {0644, 0600, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.asked));
    WriteFile(path, "old");
    ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    auto w = AtomicWriter::Create(path, c.asked);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("new"));
    ASSERT_TRUE(w->Commit());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(ReadFile(path), "new");
  }
  if (geteuid() != 0) return;
  // Root re-signing a user's file leaves it the user's.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  auto w = AtomicWriter::Create(path);
  ASSERT_TRUE(w && w->Write("newer") && w->Commit());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST(AtomicWriterTest, UnusedReservationIsGivenBack) {
  TempDir dir;
  const std::string target = (dir / "out.bin").string();
  auto w = AtomicWriter::Create(target);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->Reserve(64 << 20));
  ASSERT_TRUE(w->Write(std::string(5000, 'r')));
  ASSERT_TRUE(w->Commit());
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5000);
  EXPECT_LT(static_cast<int64_t>(st.st_blocks) * 512, int64_t{1} << 20);
  EXPECT_EQ(ReadFile(target), std::string(5000, 'r'));
}

TEST(AtomicWriterTest, DroppedWriterLeavesNothing) {
  TempDir dir;
  WriteFile(dir / "keep", "old");
  {
    auto w = AtomicWriter::Create((dir / "keep").string());
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write(std::string_view("partial")));
    auto fresh = AtomicWriter::Create((dir / "fresh").string());
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->Write(std::string_view("partial")));
  }
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"keep"});
  EXPECT_EQ(ReadFile(dir / "keep"), "old");
}

TEST(AtomicWriterTest, FailedCommitLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  fs::create_directory(dir / "target");
  WriteFile(dir / "target" / "inside", "x");
  auto w = AtomicWriter::Create((dir / "target").string());
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->Write(std::string_view("data")));
  auto st = w->Commit();
  ASSERT_FALSE(st);
  EXPECT_EQ(errors::Text(st.error()), "Is a directory");
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"target"});

  auto missing = AtomicWriter::Create((dir / "no/such/dir/file").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::Text(missing.error()), "No such file or directory");
}

// A process killed in the middle of writing leaves no temporary file where
// the system has nameless ones.
TEST(AtomicWriterTest, KilledWriterLeavesNothing) {
  TempDir dir;
  WriteFile(dir / "out", "old");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    auto w = AtomicWriter::Create((dir / "out").string());
    if (!w || !w->Write(std::string(1 << 20, 'x'))) _exit(1);
    const char named = w->TempPath().empty() ? '0' : '1';
    if (write(ready[1], &named, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char named = 0;
  ASSERT_EQ(read(ready[0], &named, 1), 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (named == '1') GTEST_SKIP() << "no nameless temporary files on this system";
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"out"});
  EXPECT_EQ(ReadFile(dir / "out"), "old");
}

// A group commit: every writer ends as it would alone (replaced, created, or
// its own error with its target untouched), in every directory involved.
TEST(AtomicWriterTest, CommitAllGivesEachWriterItsOwnOutcome) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  struct Case {
    fs::path target;
    std::string old;  // empty: no file before
    bool blocked;     // the name is taken by a directory that is not empty
  };
  std::vector<Case> cases;
  for (int i = 0; i < 40; ++i) {
    const fs::path base = i % 3 == 0 ? dir / "sub" : dir.path();
    cases.push_back(
        {base / ("f" + std::to_string(i)), i % 4 == 1 ? "" : "old " + std::to_string(i), i == 17});
  }
  std::vector<AtomicWriter> writers;
  for (const Case& c : cases) {
    if (c.blocked) {
      fs::create_directories(c.target / "inside");
    } else if (!c.old.empty()) {
      WriteFile(c.target, c.old);
    }
    auto w = AtomicWriter::Create(c.target.string());
    ASSERT_TRUE(w) << c.target;
    EXPECT_EQ(w->Flushes(), !c.old.empty() || c.blocked) << c.target;
    ASSERT_TRUE(w->Write("new " + c.target.filename().string()));
    writers.push_back(std::move(*w));
  }
  const std::vector<errors::Status> done = CommitAll(writers);
  ASSERT_EQ(done.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].target);
    if (cases[i].blocked) {
      ASSERT_FALSE(done[i]);
      EXPECT_EQ(errors::Text(done[i].error()), "Is a directory");
      EXPECT_TRUE(fs::is_directory(cases[i].target / "inside"));
    } else {
      ASSERT_TRUE(done[i]) << errors::Text(done[i].error());
      EXPECT_EQ(ReadFile(cases[i].target), "new " + cases[i].target.filename().string());
    }
  }
  // No temporary file is left behind.
  for (const fs::path& d : {dir.path(), dir / "sub"}) {
    for (const std::string& name : names(d)) {
      EXPECT_TRUE(name[0] == 'f' || name == "sub") << d / name;
    }
  }
  EXPECT_TRUE(CommitAll({}).empty());
}

// A program ending while writers run elsewhere: whatever they wrote goes,
// and nothing takes a name afterwards. In a child process, since it can't be
// undone; the child leaves its writers alive, as a process going down does.
// The flush before the rename is decided on the name the file takes when
// it commits: a provisional name, or what was there when the writer was
// made, says nothing about what is replaced.
TEST(AtomicWriterTest, TheFlushIsDecidedOnTheFinalName) {
  struct Case {
    const char* name;
    bool provisionalExists, finalExists, appears;
    AtomicWriter::Flush flush;
    bool flushes;
  } cases[] = {
      {"retargeted onto a file", false, true, false, AtomicWriter::Flush::WhenReplacing, true},
      {"retargeted off a file", true, false, false, AtomicWriter::Flush::WhenReplacing, false},
      {"a file appears after Create", false, false, true, AtomicWriter::Flush::WhenReplacing, true},
      {"nothing there", false, false, false, AtomicWriter::Flush::WhenReplacing, false},
      {"asked for", false, false, false, AtomicWriter::Flush::Always, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path provisional = dir / "provisional", target = dir / "final";
    if (c.provisionalExists) WriteFile(provisional, "old");
    if (c.finalExists) WriteFile(target, "old");
    auto w = AtomicWriter::Create(provisional.string(), 0600, c.flush);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("new"));
    w->Retarget(target.string());
    if (c.appears) WriteFile(target, "appeared");
    EXPECT_EQ(w->Flushes(), c.flushes);
    ASSERT_TRUE(w->Commit()) << c.name;
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(fs::exists(provisional), c.provisionalExists);
  }
}

TEST(AtomicWriterTest, AbandonedWritesLeaveNothing) {
  TempDir dir;
  WriteFile(dir / "old", "old");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fault = 0;
    auto* fresh = new errors::Result<AtomicWriter>(AtomicWriter::Create((dir / "new").string()));
    auto* replacing =
        new errors::Result<AtomicWriter>(AtomicWriter::Create((dir / "old").string()));
    if (!*fresh || !*replacing || !(*fresh)->Write(std::string(1 << 16, 'x')) ||
        !(*replacing)->Write(std::string_view("new"))) {
      _exit(100);
    }
    AbandonWrites();
    if (names(dir.path()) != std::set<std::string>{"old"}) fault |= 1;
    auto refused = [](const errors::Status& st) {
      return !st && errors::Text(st.error()) == "Operation canceled";
    };
    if (!refused((*fresh)->Commit())) fault |= 2;
    if (!refused((*replacing)->Commit())) fault |= 4;
    auto later = AtomicWriter::Create((dir / "later").string());
    if (later || errors::Text(later.error()) != "Operation canceled") fault |= 8;
    _exit(fault);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: files left, 2/4: a commit went through, 8: a new writer";
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"old"});
  EXPECT_EQ(ReadFile(dir / "old"), "old");
}

// Writers made through a directory handle: the directory's path renamed
// and replaced by a link to another directory after the handle was opened,
// alone or in a group commit, new file or replaced one, every write lands
// in the opened directory and the other one is left alone.
// What a commit does with the entry at the name, examined as it is taken
// (whether it was there when the writer was made or came after): replace
// anything, replace only a regular file (a link, dangling or not, is kept
// and named by ErrLink), or replace nothing (EEXIST). A refused commit
// leaves the entry as it was and no temporary file.
TEST(AtomicWriterTest, WhatACommitDoesWithTheEntryThere) {
  using E = AtomicWriter::Existing;
  enum Entry { kNone, kRegular, kLink, kDangling, kDirectory };
  const struct {
    Entry There;
    E Mode;
    const char* Outcome;  // "ok", "exists", "link", "not regular", "error"
  } cases[] = {
      {kNone, E::kReplace, "ok"},
      {kNone, E::kReplaceRegular, "ok"},
      {kNone, E::kKeep, "ok"},
      {kRegular, E::kReplace, "ok"},
      {kRegular, E::kReplaceRegular, "ok"},
      {kRegular, E::kKeep, "exists"},
      {kLink, E::kReplace, "ok"},
      {kLink, E::kReplaceRegular, "link"},
      {kLink, E::kKeep, "exists"},
      {kDangling, E::kReplace, "ok"},
      {kDangling, E::kReplaceRegular, "link"},
      {kDangling, E::kKeep, "exists"},
      {kDirectory, E::kReplace, "error"},
      {kDirectory, E::kReplaceRegular, "not regular"},
      {kDirectory, E::kKeep, "exists"},
  };
  for (const auto& c : cases) {
    for (const bool early : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "entry " << c.There << ", mode "
                                        << static_cast<int>(c.Mode) << (early ? ", early" : ""));
      TempDir dir;
      WriteFile(dir / "other", "other");
      const fs::path target = dir / "out";
      auto make = [&] {
        if (c.There == kRegular) WriteFile(target, "old");
        if (c.There == kLink) fs::create_symlink("other", target);
        if (c.There == kDangling) fs::create_symlink("missing", target);
        if (c.There == kDirectory) fs::create_directory(target);
      };
      if (early) make();
      auto w = AtomicWriter::Create(target.string());
      ASSERT_TRUE(w);
      ASSERT_TRUE(w->Write("new"));
      if (!early) make();
      auto st = w->Commit(c.Mode);
      std::string got = "ok";
      if (!st) {
        const auto* sys = errors::As<errors::SystemError>(st.error());
        got = st.error() == ErrLink()                   ? "link"
              : st.error() == ErrNotRegular()           ? "not regular"
              : sys != nullptr && sys->Code() == EEXIST ? "exists"
                                                        : "error";
      }
      EXPECT_EQ(got, c.Outcome);
      std::set<std::string> want = {"other"};
      if (c.There != kNone || got == "ok") want.insert("out");
      EXPECT_EQ(names(dir.path()), want);
      EXPECT_EQ(ReadFile(dir / "other"), "other");
      if (got == "ok") {
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(ReadFile(target), "new");
      } else if (c.There == kRegular) {
        EXPECT_EQ(ReadFile(target), "old");
      } else if (c.There == kLink || c.There == kDangling) {
        EXPECT_EQ(fs::read_symlink(target), c.There == kLink ? "other" : "missing");
      }
    }
  }
}

TEST(AtomicWriterTest, ThroughADirectoryHandleWritesStayInTheOpenedDirectory) {
  TempDir dir;
  fs::create_directory(dir / "listed");
  fs::create_directory(dir / "other");
  WriteFile(dir / "listed" / "old", "old");
  WriteFile(dir / "other" / "old", "decoy");
  auto handle = Dir::Open((dir / "listed").string());
  ASSERT_TRUE(handle) << errors::Text(handle.error());
  fs::rename(dir / "listed", dir / "moved");
  fs::create_directory_symlink(dir / "other", dir / "listed");

  for (bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "alone");
    std::vector<AtomicWriter> writers;
    for (const char* base : {"old", "new"}) {
      const std::string name = group ? std::string(base) + "-g" : base;
      auto w = AtomicWriter::Create(*handle, name);
      ASSERT_TRUE(w) << errors::Text(w.error());
      // Messages name it by the path the directory was opened by.
      EXPECT_EQ(w->Path(), (dir / "listed" / name).string());
      ASSERT_TRUE(w->Write("written"));
      writers.push_back(std::move(*w));
    }
    if (group) {
      for (const errors::Status& st : CommitAll(writers)) EXPECT_TRUE(st);
    } else {
      for (AtomicWriter& w : writers) EXPECT_TRUE(w.Commit());
    }
  }
  EXPECT_EQ(names(dir / "moved"), (std::set<std::string>{"new", "new-g", "old", "old-g"}));
  EXPECT_EQ(ReadFile(dir / "moved" / "old"), "written");
  EXPECT_EQ(names(dir / "other"), std::set<std::string>{"old"});
  EXPECT_EQ(ReadFile(dir / "other" / "old"), "decoy");

  // Reading goes through the handle too; a link is never entered as a
  // subdirectory.
  auto f = File::OpenAt(*handle, "old");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->ReadAll(), "written");
  fs::create_directory_symlink(dir / "other", dir / "moved" / "link");
  auto child = handle->OpenChild("link");
  ASSERT_FALSE(child);
  const std::string why = errors::Text(child.error());
  EXPECT_TRUE(why == "Not a directory" || why == "Too many levels of symbolic links") << why;
}

size_t openDescriptors() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Every way a value of the package can go (dropped, moved from, assigned
// over, committed, failed) closes its descriptor exactly once: none leaks,
// and none is closed twice (a second close could hit a descriptor another
// thread has opened meanwhile).
TEST(DescriptorTest, EveryValueClosesItsDescriptorOnce) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  const size_t before = openDescriptors();
  {
    auto a = File::Open((dir / "a").string());
    auto b = File::Open((dir / "b").string());
    ASSERT_TRUE(a && b);
    File moved = std::move(*a);
    moved = std::move(*b);  // a's descriptor closed here
    std::vector<File> files;
    files.push_back(std::move(moved));
    files.push_back(*File::Open((dir / "a").string()));

    auto d = Dir::Open(dir.path().string());
    ASSERT_TRUE(d);
    Dir copy = *d;
    ASSERT_TRUE(copy.OpenChild("missing").error());
    std::vector<Dir::Entry> entries;
    ASSERT_TRUE(copy.List(&entries));

    auto lock = DirLock::Acquire((dir / "a").string());
    ASSERT_TRUE(lock);
    DirLock held = std::move(*lock);

    auto dropped = AtomicWriter::Create((dir / "c").string());
    ASSERT_TRUE(dropped);
    auto committed = AtomicWriter::Create(*d, "a");
    ASSERT_TRUE(committed && committed->Write("new"));
    AtomicWriter movedWriter = std::move(*committed);
    ASSERT_TRUE(movedWriter.Commit());
    EXPECT_FALSE(movedWriter.Commit());  // nothing left to close

    std::vector<AtomicWriter> group;
    for (const char* name : {"b", "d"}) group.push_back(*AtomicWriter::Create(*d, name));
    for (const auto& st : CommitAll(group)) EXPECT_TRUE(st);
    EXPECT_GT(openDescriptors(), before);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(FileInfoTest, SameFileThroughAnotherName) {
  TempDir dir;
  WriteFile(dir / "a", "12345");
  fs::create_hard_link(dir / "a", dir / "b");
  fs::create_symlink("a", dir / "c");
  WriteFile(dir / "d", "12345");
  auto a = Info((dir / "a").string());
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->Regular);
  EXPECT_FALSE(a->Directory);
  EXPECT_EQ(a->Size, 5);
  EXPECT_TRUE(a->SameFile(*Info((dir / "b").string())));
  EXPECT_TRUE(a->SameFile(*Info((dir / "c").string())));
  EXPECT_FALSE(a->SameFile(*Info((dir / "d").string())));
  auto f = File::Open((dir / "a").string());
  ASSERT_TRUE(f);
  EXPECT_TRUE(a->SameFile(*f->Info()));
  EXPECT_TRUE(Info(dir.path().string())->Directory);
  EXPECT_FALSE(Info((dir / "none").string()));
}

}  // namespace
}  // namespace sealwick::fileio
