// SPDX-License-Identifier: Apache-2.0
// End-to-end runs of the built sealwick-sign-dir: options, exit codes,
// messages and the dry-run listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "version/version.h"

namespace {

namespace fs = std::filesystem;
using sealwick::testing::MadeAbsolute;
using sealwick::testing::RunOnTerminal;
using sealwick::testing::RunProgram;
using sealwick::testing::RunProgramWith;
using sealwick::testing::RunResult;
using sealwick::testing::TerminalRun;
using sealwick::testkit::TempDir;
using sealwick::testkit::WriteFile;

// Starts the built program as a child process and compares its exit code, standard output and
// standard error with text assembled here, so a changed word, count or listing order fails a test.
// The plain tests cover options and messages, while the fixture's tests build a fresh tree each
// time and check which names get listed. Expected listings come from dryRun, which puts banner in
// front of the names. The runs either list files or stop before signing, so no key or
// configuration has to be set up. Exit code 2 stands for a rejected option, 1 for a missing or
// unusable directory or a failed setup.
const char kProgram[] = "sealwick-sign-dir";

// Compared in full, down to the tab after the four spaces, by the usage, help and rejected-option
// tests. Adding a flag or rewording its description in the program means changing this text with
// it.
const std::string kUsage =
    "Usage: sealwick-sign-dir <directory> [flags]\n"
    "\n"
    "Flags:\n"
    "  -dry-run\n"
    "    \tlist files that would be signed, without signing\n"
    "  -exclude value\n"
    "    \tadditional extension to skip (repeatable, e.g. --exclude .log)\n"
    "  -location string\n"
    "    \tlocation information\n"
    "  -no-timestamp\n"
    "    \tsign without trusted timestamps, whatever the configuration says\n"
    "  -profile string\n"
    "    \tsigning profile name (default: activeProfile)\n"
    "  -reason string\n"
    "    \treason for signing\n"
    "  -recursive\n"
    "    \tsign files in all subdirectories\n"
    "  -version\n"
    "    \tprint version and exit\n"
    "\n"
    "Examples:\n"
    "  sealwick-sign-dir ./content --profile finance --reason \"Release v2.1\"\n"
    "  sealwick-sign-dir /var/www/html --recursive --profile active\n"
    "  sealwick-sign-dir ./docs --recursive --dry-run\n";

// The directory is inserted as it stands, without escaping, so this fits only names the program
// shows unchanged. The control-character test spells its header out for that reason.
std::string banner(const fs::path& dir, size_t n, const char* mode) {
  return std::string("Sealwick v") + sealwick::version::kSignDir +
         " \xe2\x80\x94 Batch Directory Signer\nFound " + std::to_string(n) +
         " file(s) to sign in " + dir.string() + " (" + mode + ")\n";
}

// The count in the header is taken from rel, so rel must name every listed file, in the order the
// program prints them.
std::string dryRun(const fs::path& dir, const std::vector<std::string>& rel, const char* mode) {
  std::string out =
      banner(dir, rel.size(), mode) + "\nDry run \xe2\x80\x94 files that would be signed:\n";
  for (const std::string& r : rel) out += "  " + r + "\n";
  return out;
}

TEST(SignDirCliTest, Version) {
  // The version request wins over everything else on a valid command line: the third run names a
  // directory that does not exist and has a surplus argument, yet neither is reported.
  const std::vector<std::vector<std::string>> runs = {
      {"--version"}, {"-version"}, {"/no/such/dir", "--recursive", "--version", "extra"}};
  for (const auto& args : runs) {
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("sealwick-sign-dir v") + sealwick::version::kSignDir + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// None of these command lines leaves a directory: "--" only ends the flags, and "-version=false"
// switches the version request off again, so the run falls through to the usage text.
TEST(SignDirCliTest, UsageWithoutDirectory) {
  // Standard input is not a terminal, so no wait even without arguments.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--recursive"},
                                               {
                                                   "--dry-run",
                                                   "--",
                                               },
                                               {"-version=false"}}) {
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

// Asking for help succeeds, unlike leaving out the directory, but the text still goes to standard
// error. It also takes precedence over a directory that was given.
TEST(SignDirCliTest, HelpRequest) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help"}, {"./docs", "-help"}}) {
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

// The message is kept without its line end and without the usage text that follows it; the test
// adds both.
struct RejectCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(SignDirCliTest, RejectedOptions) {
  // Messages name a flag with one dash however it was typed, and without its value: "-x=1" is
  // reported as -x. The last case shows that the whole line is parsed before the version request
  // is acted on, since a bad flag after --version still fails.
  const RejectCase cases[] = {
      {{"--bogus", "."}, "flag provided but not defined: -bogus"},
      {{".", "-x=1"}, "flag provided but not defined: -x"},
      {{".", "--profile"}, "flag needs an argument: -profile"},
      {{".", "--exclude"}, "flag needs an argument: -exclude"},
      {{".", "--recursive=maybe"}, "invalid boolean value \"maybe\" for -recursive: parse error"},
      {{"---recursive", "."}, "bad flag syntax: ---recursive"},
      {{"-=x", "."}, "bad flag syntax: -=x"},
      {{"--version", "--bogus"}, "flag provided but not defined: -bogus"},
  };
  for (const RejectCase& c : cases) {
    RunResult r = RunProgram(kProgram, c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + "\n" + kUsage);
  }
}

TEST(SignDirCliTest, NotADirectory) {
  TempDir tmp;
  WriteFile(tmp / "file.txt", "x");
  struct {
    std::string arg;
    // The path as the error prints it, absolute and normalized. In the third case "missing/.." is
    // removed although no such directory exists, and the trailing slash is dropped too.
    std::string shown;
  } cases[] = {{"file.txt", MadeAbsolute(tmp / "file.txt")},
               {"missing", MadeAbsolute(tmp / "missing")},
               {(tmp / "missing/../file.txt/").string(), (tmp / "file.txt").string()}};
  for (const auto& c : cases) {
    // The temporary directory is the working directory, which is what the relative arguments are
    // resolved against.
    RunResult r = RunProgram(kProgram, {c.arg, "--dry-run"}, {}, tmp.path());
    EXPECT_EQ(r.exitCode, 1) << c.arg;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: '" + c.shown + "' is not a directory.\n");
  }
}

TEST(SignDirCliTest, NothingToSign) {
  TempDir tmp;
  fs::create_directories(tmp / "empty");
  fs::create_directories(tmp / "skipped/.git");
  fs::create_directories(tmp / "skipped/sub");
  // Each name is left out by a rule: a leading dot, a sidecar's or key's extension in either case,
  // or a place inside .git. The directory sub stays empty, so the recursive run finds nothing
  // more.
  for (const char* f : {".env", ".gitignore", "a.vrfy", "KEY.PEM", "x.pub", ".git/config"}) {
    WriteFile(tmp / "skipped" / f, "x");
  }
  for (const char* dir : {"empty", "skipped"}) {
    for (const char* mode : {"--recursive", "--recursive=false"}) {
      RunResult r = RunProgram(kProgram, {dir, mode, "--dry-run"}, {}, tmp.path());
      EXPECT_EQ(r.exitCode, 0) << dir << mode;
      // The whole output is this line: with nothing to sign there is no header, and the exit code
      // is still 0.
      EXPECT_EQ(r.out, "No files to sign.\n");
      EXPECT_EQ(r.err, "");
    }
  }
}

// A directory of every kind of name the collection rules tell apart.
class SignDirTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "docs";
    // The pair node_modules and Node_Modules shows that directory names are matched by exact case:
    // only the first is skipped in a recursive run.
    for (const char* d : {"sub", ".git", "node_modules", "Node_Modules", ".cache", "venv"}) {
      fs::create_directories(dir_ / d);
    }
    for (const char* f : {"README", "report.pdf", "a.log", "B.LOG", "x.tar.gz", "KEY.PEM",
                          "report.pdf.vrfy", ".env", "sub/notes.txt", "sub/.hidden", ".git/HEAD",
                          "node_modules/m.js", "Node_Modules/n.js", ".cache/c.txt", "venv/v.py"}) {
      WriteFile(dir_ / f, "x");
    }
  }

  // Runs from the parent of the tree, so tests pass "docs" and expect the absolute path back.
  RunResult run(std::vector<std::string> args) const {
    return RunProgram(kProgram, args, {}, tmp_.path());
  }

  TempDir tmp_;
  fs::path dir_;
};

TEST_F(SignDirTreeTest, DryRunFlat) {
  RunResult r = run({"docs", "--dry-run"});
  EXPECT_EQ(r.exitCode, 0);
  // Of the eight files directly in docs, KEY.PEM, report.pdf.vrfy and .env drop out. The order is
  // by byte value, so capitals come first: B.LOG, README, then a.log.
  EXPECT_EQ(r.out, dryRun(MadeAbsolute(dir_),
                          {"B.LOG", "README", "a.log", "report.pdf", "x.tar.gz"}, "flat"));
  EXPECT_EQ(r.err, "");
}

TEST_F(SignDirTreeTest, DryRunRecursiveOptionsInAnyOrder) {
  // Seven of the fifteen files remain. Sorting goes by the whole relative path, which puts
  // Node_Modules/n.js between B.LOG and README rather than after the top-level files.
  const std::string want = dryRun(
      MadeAbsolute(dir_),
      {"B.LOG", "Node_Modules/n.js", "README", "a.log", "report.pdf", "sub/notes.txt", "x.tar.gz"},
      "recursive");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"docs", "--recursive", "--dry-run"},
        {"-recursive", "-dry-run=true", "docs"},
        {"--dry-run", "docs/", "--recursive=1"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, want);
  }
}

TEST_F(SignDirTreeTest, RecursiveFalseWordIsTheDirectory) {
  fs::create_directories(tmp_ / "false");
  WriteFile(tmp_ / "false" / "f.txt", "x");
  // A boolean flag takes a value only after "=". The separate word "false" is therefore the
  // directory, and the run stays recursive.
  RunResult r = run({"--recursive", "false", "--dry-run"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, dryRun(MadeAbsolute(tmp_ / "false"), {"f.txt"}, "recursive"));

  r = run({"--recursive=false", "docs", "--dry-run"});
  EXPECT_EQ(r.out, dryRun(MadeAbsolute(dir_),
                          {"B.LOG", "README", "a.log", "report.pdf", "x.tar.gz"}, "flat"));
}

TEST_F(SignDirTreeTest, ExcludeValues) {
  const std::vector<std::string> withoutLogs = {"README", "report.pdf", "x.tar.gz"};
  // The dot is optional and case is ignored, so each spelling removes both a.log and B.LOG.
  for (const char* value : {"log", ".log", ".LOG"}) {
    RunResult r = run({"docs", "--exclude", value, "--dry-run"});
    EXPECT_EQ(r.out, dryRun(MadeAbsolute(dir_), withoutLogs, "flat")) << value;
  }
  // Only the last extension of a name is compared. For x.tar.gz that is .gz, so "tar.gz" matches
  // nothing and the list stays complete.
  RunResult r = run({"docs", "--exclude", "tar.gz", "--dry-run"});
  EXPECT_EQ(r.out, dryRun(MadeAbsolute(dir_),
                          {"B.LOG", "README", "a.log", "report.pdf", "x.tar.gz"}, "flat"));
  // Repeated values add up: gz removes x.tar.gz, PDF removes report.pdf and log removes both logs,
  // leaving README.
  r = run({"docs", "--exclude=gz", "-exclude", "PDF", "--exclude", "log", "--dry-run"});
  EXPECT_EQ(r.out, dryRun(MadeAbsolute(dir_), {"README"}, "flat"));
}

TEST_F(SignDirTreeTest, EmptyArgumentIsTheWorkingDirectory) {
  // An empty argument still counts as a directory given, so the listing appears instead of the
  // usage text.
  RunResult r = RunProgram(kProgram, {"", "--dry-run"}, {}, dir_);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, dryRun(MadeAbsolute(dir_),
                          {"B.LOG", "README", "a.log", "report.pdf", "x.tar.gz"}, "flat"));
}

TEST_F(SignDirTreeTest, SkippedStartDirectoryInRecursiveMode) {
  // In recursive mode the skip rules apply to the starting directory as well, even though it was
  // named explicitly.
  for (const char* d : {"docs/.cache", "docs/node_modules", "docs/venv", "docs/.git"}) {
    RunResult r = run({d, "--recursive", "--dry-run"});
    EXPECT_EQ(r.exitCode, 0) << d;
    EXPECT_EQ(r.out, "No files to sign.\n") << d;
  }
  // Flat mode does not look at the directory's own name.
  RunResult r = run({"docs/.cache", "--dry-run"});
  EXPECT_EQ(r.out, dryRun(MadeAbsolute(dir_ / ".cache"), {"c.txt"}, "flat"));
}

TEST_F(SignDirTreeTest, SigningRunFailsWithoutConfiguration) {
  TempDir home;
  // The home is an empty directory, so config.json cannot be read. The header is already printed
  // by then, which shows that files are collected before the configuration is loaded; sub counts 1
  // file because .hidden is skipped.
  RunResult r =
      RunProgram(kProgram, {"docs/sub"}, {{"SEALWICK_HOME", home.path().string()}}, tmp_.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.starts_with(banner(MadeAbsolute(dir_ / "sub"), 1, "flat"))) << r.out;
  EXPECT_TRUE(r.err.starts_with("\nError initializing signer: failed to read config.json"))
      << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "sub/notes.txt.vrfy"));
}

TEST(SignDirCliTest, OddFileNames) {
  SKIP_UNDER_WINE(
      "Windows names are UTF-16: bytes that are not UTF-8 reach it only as wine maps them");
  TempDir tmp;
  // 251 characters and the 4 of ".txt" make 255 bytes, the usual Linux limit for one file name.
  const std::string longName = std::string(251, 'n') + ".txt";
  const std::vector<std::string> names = {"with space.txt", "\xff\xfe-bytes.txt", longName,
                                          "caf\xc3\xa9.txt"};
  for (const std::string& n : names) WriteFile(tmp / n, "x");
  fs::create_directories(tmp / "\xc0sub");
  WriteFile(tmp / "\xc0sub" / "inner.txt", "x");
  RunResult r = RunProgram(kProgram, {tmp.path().string(), "--recursive", "--dry-run"});
  EXPECT_EQ(r.exitCode, 0);
  // Bytes that are not UTF-8 are shown escaped, in the order of the raw names.
  EXPECT_EQ(r.out, dryRun(tmp.path(),
                          {"caf\xc3\xa9.txt", longName, "with space.txt", "\\xc0sub/inner.txt",
                           "\\xff\\xfe-bytes.txt"},
                          "recursive"));
}

// A file or directory name cannot move the cursor, clear the screen or fake
// a line of output: control characters are shown as escapes.
TEST(SignDirCliTest, ControlCharactersInNamesAreShownEscaped) {
  SKIP_UNDER_WINE(sealwick::testing::wine::kControlNames);
  TempDir tmp;
  // The literal is split because a hex escape takes in every hex digit after it: "\x07box" in one
  // piece would swallow the b. The csi name below is split before "31m" for the same reason.
  const fs::path dir = tmp /
                       "in\x1b]0;title\x07"
                       "box";
  fs::create_directories(dir);
  const std::string shownDir = (tmp / "in\\x1b]0;title\\x07box").string();
  for (const char* name : {"clear\x1b[2J.txt", "fake\n  [OK]   x.txt",
                           "csi\xc2\x9b"
                           "31m.txt",
                           "tab\tdel\x7f.txt", "back\\slash.txt"}) {
    WriteFile(dir / name, "x");
  }
  RunResult r = RunProgram(kProgram, {dir.string(), "--dry-run"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string("Sealwick v") + sealwick::version::kSignDir +
                       " \xe2\x80\x94 Batch Directory Signer\nFound 5 file(s) to sign in " +
                       shownDir +
                       " (flat)\n\nDry run \xe2\x80\x94 files that would be signed:\n"
                       "  back\\slash.txt\n"
                       "  clear\\x1b[2J.txt\n"
                       "  csi\\u009b31m.txt\n"
                       "  fake\\n  [OK]   x.txt\n"
                       "  tab\\tdel\\x7f.txt\n");
  EXPECT_EQ(r.err, "");

  // The error path must escape names too, both in the directory part and in the last component.
  r = RunProgram(kProgram, {(dir / "clear\x1b[2J.txt").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: '" + shownDir + "/clear\\x1b[2J.txt' is not a directory.\n");
}

// Permissions don't bind root; the tests then run the program as an
// unprivileged user, and skip when that is not possible.
RunResult runUnprivileged(const TempDir& tmp, const std::vector<std::string>& args) {
  if (geteuid() != 0) return RunProgram(kProgram, args);
  // Mode 0755 lets the other user pass through the temporary directory; otherwise the run could
  // fail there and not at the entry under test.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  sealwick::testing::RunOptions options;
  options.Unprivileged = true;
  return RunProgramWith(kProgram, args, options);
}

TEST(SignDirCliTest, UnreadableSubdirectoryIsLeftOutAndNamed) {
  SKIP_UNDER_WINE(sealwick::testing::wine::kOtherUser);
  TempDir tmp;
  fs::create_directories(tmp / "locked");
  fs::create_directories(tmp / "open");
  WriteFile(tmp / "locked/secret.txt", "x");
  WriteFile(tmp / "open/a.txt", "x");
  WriteFile(tmp / "top.txt", "x");
  // Has to follow the writes above, since an ordinary owner could not create files in it
  // afterwards.
  fs::permissions(tmp / "locked", fs::perms::none);
  RunResult r = runUnprivileged(tmp, {tmp.path().string(), "--recursive", "--dry-run"});
  // The helper reports a failed switch of user through the exit code, so this must be checked
  // before that code is judged as the program's own.
  if (r.exitCode == sealwick::testing::kCannotDropPrivileges)
    GTEST_SKIP() << "no unprivileged user";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, dryRun(tmp.path(), {"open/a.txt", "top.txt"}, "recursive"));
  EXPECT_EQ(r.err, "Warning: skipped unreadable directory locked: Permission denied\n");
}

// An unreadable directory to sign is an error, not an empty directory.
TEST(SignDirCliTest, UnreadableDirectoryIsAnError) {
  SKIP_UNDER_WINE(sealwick::testing::wine::kOtherUser);
  TempDir tmp;
  fs::create_directories(tmp / "locked");
  WriteFile(tmp / "locked/secret.txt", "x");
  // Search permission alone allows no listing, and it goes to the owner only. The path can still
  // be recognized as a directory, so the failure comes from reading it.
  fs::permissions(tmp / "locked", fs::perms::owner_exec);
  for (const char* mode : {"--recursive", "--recursive=false"}) {
    RunResult r = runUnprivileged(tmp, {(tmp / "locked").string(), mode, "--dry-run"});
    if (r.exitCode == sealwick::testing::kCannotDropPrivileges)
      GTEST_SKIP() << "no unprivileged user";
    EXPECT_EQ(r.exitCode, 1) << mode;
    EXPECT_EQ(r.out, "") << mode;
    EXPECT_EQ(r.err, "Error: failed to read directory " + (tmp / "locked").string() +
                         ": Permission denied\n")
        << mode;
  }
}

// Started from a terminal with no arguments, the program waits for a key
// after the usage text; with arguments it never waits.
TEST(SignDirCliTest, WaitsForKeyOnlyWhenStartedWithoutArguments) {
  SKIP_UNDER_WINE(sealwick::testing::wine::kTerminal);
  TerminalRun run = RunOnTerminal(kProgram, {}, "Press q to quit...", "xq");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.shown.find("Usage: sealwick-sign-dir"), std::string::npos);
  // The terminal turns each newline into "\r\n". The prompt must be the last thing shown, so an
  // echo of the typed keys would fail here.
  EXPECT_TRUE(run.shown.ends_with("\r\n  Press q to quit...\r\n")) << run.shown;

  // The directory is missing here as well, but one argument is enough to suppress the prompt.
  run = RunOnTerminal(kProgram, {"--recursive"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.shown.find("Usage: sealwick-sign-dir"), std::string::npos);
  EXPECT_EQ(run.shown.find("Press q"), std::string::npos);
}

}  // namespace
