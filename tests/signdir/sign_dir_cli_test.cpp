// End-to-end runs of the built sealwick-sign-dir: options, exit codes,
// messages and the dry-run listing.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sealwick::testing::BinDir;
using sealwick::testing::RunProgram;
using sealwick::testing::RunResult;
using sealwick::testing::TempDir;
using sealwick::testing::WriteFile;

// Besides going to RunProgram, this is joined to BinDir() by the two helpers below that fork and
// exec the program themselves.
const char kProgram[] = "sealwick-sign-dir";

// Compared byte for byte with standard error, so the tabs and the blank lines matter. Flags are
// listed with one dash and used with two in the examples; the program accepts both forms.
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

// The directory is expected in absolute form even when the argument was relative. The dash is
// spelled as its three UTF-8 bytes. The wording does not change with the count: one file gives
// "Found 1 file(s) to sign in".
std::string banner(const fs::path& dir, size_t n, const char* mode) {
  return "Sealwick v1.0.2 \xe2\x80\x94 Batch Directory Signer\nFound " + std::to_string(n) +
         " file(s) to sign in " + dir.string() + " (" + mode + ")\n";
}

// The names in rel must be relative to dir and already in the order the program prints, because
// they are copied as they stand. The count in the banner comes from the same list, so a missing or
// extra file shows up in two places.
std::string dryRun(const fs::path& dir, const std::vector<std::string>& rel, const char* mode) {
  std::string out =
      banner(dir, rel.size(), mode) + "\nDry run \xe2\x80\x94 files that would be signed:\n";
  for (const std::string& r : rel) out += "  " + r + "\n";
  return out;
}

TEST(SignDirCliTest, Version) {
  const std::vector<std::vector<std::string>> runs = {
      {"--version"}, {"-version"}, {"/no/such/dir", "--recursive", "--version", "extra"}};
  // The last case has a directory that does not exist and a surplus argument: the version request
  // must win before either is looked at.
  for (const auto& args : runs) {
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "sealwick-sign-dir v1.0.2\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(SignDirCliTest, UsageWithoutDirectory) {
  // Standard input is not a terminal, so no wait even without arguments.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--recursive"},
                                               {
                                                   "--dry-run",
                                                   "--",
                                               },
                                               {"-version=false"}}) {
    // None of these runs names a directory: "--" only ends the options, and -version=false turns
    // the version request off again. The usage then goes to standard error with exit code 1.
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST(SignDirCliTest, HelpRequest) {
  // An explicit request for help prints the same text to the same stream as a missing directory,
  // but succeeds. The last case asks for it after the directory, so options are still read there.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help"}, {"./docs", "-help"}}) {
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

// The arguments of one run and the first line expected on standard error; the usage text follows
// that line.
struct RejectCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(SignDirCliTest, RejectedOptions) {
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
  // Bad options exit with 2, unlike the 1 of a missing directory. Messages show the flag with one
  // dash however it was typed, and "-x=1" is reported as -x without its value. The last case shows
  // that all arguments are parsed before --version takes effect.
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
    fs::path shown;
  } cases[] = {{"file.txt", tmp / "file.txt"},
               {"missing", tmp / "missing"},
               {(tmp / "missing/../file.txt/").string(), tmp / "file.txt"}};
  // The message shows the absolute, cleaned path. In the third case "missing/.." cancels out as
  // text although missing does not exist, and the trailing slash goes too, leaving the path of
  // file.txt.
  for (const auto& c : cases) {
    RunResult r = RunProgram(kProgram, {c.arg, "--dry-run"}, {}, tmp.path());
    EXPECT_EQ(r.exitCode, 1) << c.arg;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: '" + c.shown.string() + "' is not a directory.\n");
  }
}

TEST(SignDirCliTest, NothingToSign) {
  TempDir tmp;
  fs::create_directories(tmp / "empty");
  fs::create_directories(tmp / "skipped/.git");
  fs::create_directories(tmp / "skipped/sub");
  // Each of these is left out for its own name, except .git/config, whose directory is skipped.
  // The empty sub adds nothing in recursive mode.
  for (const char* f : {".env", ".gitignore", "a.vrfy", "KEY.PEM", "x.pub", ".git/config"}) {
    WriteFile(tmp / "skipped" / f, "x");
  }
  for (const char* dir : {"empty", "skipped"}) {
    for (const char* mode : {"--recursive", "--recursive=false"}) {
      RunResult r = RunProgram(kProgram, {dir, mode, "--dry-run"}, {}, tmp.path());
      EXPECT_EQ(r.exitCode, 0) << dir << mode;
      // Having nothing to sign is a success, and the message replaces the banner and the dry-run
      // heading altogether.
      EXPECT_EQ(r.out, "No files to sign.\n");
      EXPECT_EQ(r.err, "");
    }
  }
}

// A directory of every kind of name the collection rules tell apart.
class SignDirTreeTest : public ::testing::Test {
 protected:
  // Covers ordinary names, refused extensions, dot files and skipped directories. Node_Modules is
  // there to be walked, since it differs from the skipped name in case, so the file system has to
  // keep the two apart.
  void SetUp() override {
    dir_ = tmp_ / "docs";
    for (const char* d : {"sub", ".git", "node_modules", "Node_Modules", ".cache", "venv"}) {
      fs::create_directories(dir_ / d);
    }
    for (const char* f : {"README", "report.pdf", "a.log", "B.LOG", "x.tar.gz", "KEY.PEM",
                          "report.pdf.vrfy", ".env", "sub/notes.txt", "sub/.hidden", ".git/HEAD",
                          "node_modules/m.js", "Node_Modules/n.js", ".cache/c.txt", "venv/v.py"}) {
      WriteFile(dir_ / f, "x");
    }
  }

  // Runs in the parent of docs, so tests can pass the short relative name while the output is
  // checked against the absolute dir_.
  RunResult run(std::vector<std::string> args) const {
    return RunProgram(kProgram, args, {}, tmp_.path());
  }

  TempDir tmp_;
  fs::path dir_;
};

TEST_F(SignDirTreeTest, DryRunFlat) {
  RunResult r = run({"docs", "--dry-run"});
  EXPECT_EQ(r.exitCode, 0);
  // Byte order puts the upper-case names first. KEY.PEM, report.pdf.vrfy and .env are left out.
  EXPECT_EQ(r.out, dryRun(dir_, {"B.LOG", "README", "a.log", "report.pdf", "x.tar.gz"}, "flat"));
  EXPECT_EQ(r.err, "");
}

TEST_F(SignDirTreeTest, DryRunRecursiveOptionsInAnyOrder) {
  const std::string want = dryRun(
      dir_,
      {"B.LOG", "Node_Modules/n.js", "README", "a.log", "report.pdf", "sub/notes.txt", "x.tar.gz"},
      "recursive");
  // Options may stand before, after or around the directory, a boolean accepts =true and =1, and
  // the slash in "docs/" must not reach the banner.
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
  // A boolean option takes a value only after "=", so the separate word "false" is read as the
  // directory and the mode stays recursive.
  RunResult r = run({"--recursive", "false", "--dry-run"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, dryRun(tmp_ / "false", {"f.txt"}, "recursive"));

  // Written with "=", the value belongs to the option and the run is flat.
  r = run({"--recursive=false", "docs", "--dry-run"});
  EXPECT_EQ(r.out, dryRun(dir_, {"B.LOG", "README", "a.log", "report.pdf", "x.tar.gz"}, "flat"));
}

TEST_F(SignDirTreeTest, ExcludeValues) {
  const std::vector<std::string> withoutLogs = {"README", "report.pdf", "x.tar.gz"};
  for (const char* value : {"log", ".log", ".LOG"}) {
    RunResult r = run({"docs", "--exclude", value, "--dry-run"});
    EXPECT_EQ(r.out, dryRun(dir_, withoutLogs, "flat")) << value;
  }
  // x.tar.gz has the extension .gz, so excluding "tar.gz" removes nothing.
  RunResult r = run({"docs", "--exclude", "tar.gz", "--dry-run"});
  EXPECT_EQ(r.out, dryRun(dir_, {"B.LOG", "README", "a.log", "report.pdf", "x.tar.gz"}, "flat"));
  // Repeated exclusions add up, in either dash form and with or without "=". Between them gz, PDF
  // and log cover every file but README, which has no extension.
  r = run({"docs", "--exclude=gz", "-exclude", "PDF", "--exclude", "log", "--dry-run"});
  EXPECT_EQ(r.out, dryRun(dir_, {"README"}, "flat"));
}

TEST_F(SignDirTreeTest, EmptyArgumentIsTheWorkingDirectory) {
  // The program is started inside docs itself, so the listing can match only if the argument
  // resolves to the working directory.
  RunResult r = RunProgram(kProgram, {"", "--dry-run"}, {}, dir_);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, dryRun(dir_, {"B.LOG", "README", "a.log", "report.pdf", "x.tar.gz"}, "flat"));
}

TEST_F(SignDirTreeTest, SkippedStartDirectoryInRecursiveMode) {
  // With --recursive the starting directory is held to the same skip rule as those below it, which
  // gives an empty but successful run.
  for (const char* d : {"docs/.cache", "docs/node_modules", "docs/venv", "docs/.git"}) {
    RunResult r = run({d, "--recursive", "--dry-run"});
    EXPECT_EQ(r.exitCode, 0) << d;
    EXPECT_EQ(r.out, "No files to sign.\n") << d;
  }
  // Flat mode does not look at the directory's own name.
  RunResult r = run({"docs/.cache", "--dry-run"});
  EXPECT_EQ(r.out, dryRun(dir_ / ".cache", {"c.txt"}, "flat"));
}

TEST_F(SignDirTreeTest, SigningRunFailsWithoutConfiguration) {
  // An empty directory serves as the program's home, so there is no config.json to read.
  TempDir home;
  RunResult r =
      RunProgram(kProgram, {"docs/sub"}, {{"SEALWICK_HOME", home.path().string()}}, tmp_.path());
  EXPECT_EQ(r.exitCode, 1);
  // The banner is already on standard output when setting up the signer fails, so collection comes
  // first. It counts one file, because sub/.hidden is left out.
  EXPECT_TRUE(r.out.starts_with(banner(dir_ / "sub", 1, "flat"))) << r.out;
  EXPECT_TRUE(r.err.starts_with("\nError initializing signer: failed to read config.json")) << r.err;
  // The failed run must not leave a sidecar behind.
  EXPECT_FALSE(fs::exists(dir_ / "sub/notes.txt.vrfy"));
}

TEST(SignDirCliTest, OddFileNames) {
  TempDir tmp;
  const std::string longName = std::string(251, 'n') + ".txt";
  const std::vector<std::string> names = {"with space.txt", "\xff\xfe-bytes.txt", longName,
                                          "caf\xc3\xa9.txt"};
  for (const std::string& n : names) WriteFile(tmp / n, "x");
  fs::create_directories(tmp / "\xc0sub");
  WriteFile(tmp / "\xc0sub" / "inner.txt", "x");
  RunResult r = RunProgram(kProgram, {tmp.path().string(), "--recursive", "--dry-run"});
  EXPECT_EQ(r.exitCode, 0);
  // Bytes compare as unsigned: 0xc0 and 0xff sort after "w", whereas a signed comparison would put
  // them first. The names are printed as raw bytes, without escaping or replacement.
  EXPECT_EQ(r.out, dryRun(tmp.path(),
                          {"caf\xc3\xa9.txt", longName, "with space.txt", "\xc0sub/inner.txt",
                           "\xff\xfe-bytes.txt"},
                          "recursive"));
}

// Runs the program as an unprivileged user; nullopt when that isn't possible.
std::optional<RunResult> runUnprivileged(const std::vector<std::string>& args) {
  // The same number is used for the user and the group.
  const uid_t nobody = 65534;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // Takes standard input away from any terminal the tests were started from.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Exit code 125 tells the parent that the switch failed.
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(125);
    std::string exe = (BinDir() / kProgram).string();
    std::vector<char*> argv{exe.data()};
    // argv holds pointers into these strings, so store must not change or go out of scope before
    // execv.
    std::vector<std::string> store = args;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only if execv failed. _exit ends the child without running exit handlers or flushing
    // stdio buffers it inherited from the test process.
    _exit(126);
  }
  // The parent has to close its copies of the write ends, or the reads below would never see end
  // of file.
  close(out[1]);
  close(err[1]);
  RunResult r;
  // Reads until end of file or an error, then closes the descriptor, so each read end is closed
  // exactly once.
  auto drain = [](int fd, std::string* s) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s->append(buf, static_cast<size_t>(n));
    close(fd);
  };
  // Both pipes are drained at the same time. Read one after the other, a child that filled the
  // second pipe would block while the parent still waited on the first. The two readers write to
  // different strings and need no lock; the join must come before r.err is used.
  std::thread errReader(drain, err[0], &r.err);
  drain(out[0], &r.out);
  errReader.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // Codes 125 and 126 come from the child branch above, for a failed switch of user and a failed
  // exec, so they are not reported as results of the program.
  if (!WIFEXITED(status) || WEXITSTATUS(status) >= 125) return std::nullopt;
  r.exitCode = WEXITSTATUS(status);
  return r;
}

TEST(SignDirCliTest, UnreadableSubdirectoryIsLeftOut) {
  TempDir tmp;
  fs::create_directories(tmp / "locked");
  fs::create_directories(tmp / "open");
  WriteFile(tmp / "locked/secret.txt", "x");
  WriteFile(tmp / "open/a.txt", "x");
  WriteFile(tmp / "top.txt", "x");
  // Has to come after secret.txt is written, since from here on an ordinary user can't enter the
  // directory.
  fs::permissions(tmp / "locked", fs::perms::none);
  const std::vector<std::string> args = {tmp.path().string(), "--recursive", "--dry-run"};
  // The locked directory is passed over without failing the run: its file is missing from the list
  // and from the count, and the exit code stays 0.
  const std::string want = dryRun(tmp.path(), {"open/a.txt", "top.txt"}, "recursive");

  if (geteuid() != 0) {
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, want);
    return;
  }
  // Permissions don't bind root: run as an unprivileged user instead.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // The test is also skipped when that user can't execute the program, for example because the
  // build directory is closed to others: execv then fails and the helper returns nullopt.
  std::optional<RunResult> r = runUnprivileged(args);
  if (!r) GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->out, want);
  EXPECT_EQ(r->err, "");
}

// Started from a terminal with no arguments, the program waits for a key
// after the usage text; with arguments it never waits.
std::string runOnTerminal(const std::vector<std::string>& args, const std::string& keys,
                          int* exitCode) {
  int master = -1;
  // The child gets a new terminal as its standard input, output and error, so it behaves as if
  // started by hand. The parent reads its output and types its keys through master.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::string exe = (BinDir() / kProgram).string();
    std::vector<std::string> store = args;
    std::vector<char*> argv{exe.data()};
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  std::string shown;
  // Without keys there is nothing to send, and the loop just collects output until the program
  // ends.
  bool sent = keys.empty();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Stays -1 until waitpid has reaped the child; the code after the loop uses that to recognise a
  // run that hit the deadline.
  int status = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // The short timeout keeps the loop turning while the program is silent, so its exit and the
    // deadline are still noticed. A failed read is ignored here, as waitpid decides when the run
    // is over.
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) shown.append(buf, static_cast<size_t>(n));
    }
    if (!sent && shown.find("Press q to quit...") != std::string::npos) {
      termios t{};  // keys count only once raw mode is on
      // On Linux, asking the master side returns the settings of the terminal the child uses, so
      // this sees the program's own switch to raw mode. Until then the prompt is looked for again
      // on each turn.
      if (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) == 0) {
        if (write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size())) {
          sent = true;
        }
      }
    }
    int st = 0;
    // WNOHANG makes this a mere check, so the loop can go on reading a program that is still
    // running.
    if (waitpid(pid, &st, WNOHANG) == pid) {
      status = st;
      break;
    }
  }
  // The deadline passed: end the child and reap it, so that no process is left behind. The caller
  // then gets -1 as the exit code.
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Collect what is left after the program ended.
  for (;;) {
    // Output may still be buffered in the terminal after the child has been reaped. The loop stops
    // after 100 ms of silence, or when read reports that the other side is closed.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  close(master);
  *exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return shown;
}

TEST(SignDirCliTest, WaitsForKeyOnlyWhenStartedWithoutArguments) {
  int code = 0;
  // The x comes before the q that the prompt asks for, and both are written in one call.
  std::string shown = runOnTerminal({}, "xq", &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(shown.find("Usage: sealwick-sign-dir"), std::string::npos);
  // Nothing may follow the prompt but the line end, so the typed keys must not be echoed. Line
  // ends show up as \r\n because the output passed through a terminal.
  EXPECT_TRUE(shown.ends_with("\r\n  Press q to quit...\r\n")) << shown;

  // An option without a directory still gives the usage text and exit code 1. No keys are sent, so
  // a program that did wait would run into the deadline and yield -1 instead.
  shown = runOnTerminal({"--recursive"}, "", &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(shown.find("Usage: sealwick-sign-dir"), std::string::npos);
  EXPECT_EQ(shown.find("Press q"), std::string::npos);
}

}  // namespace
