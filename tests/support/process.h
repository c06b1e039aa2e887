// SPDX-License-Identifier: Apache-2.0
// Helpers shared by every test area: the built programs, run plainly or on
// a terminal, and the official test-vector folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/files.h"

namespace sealwick::testing {

std::filesystem::path TestdataDir();
std::filesystem::path BinDir();

// The end-to-end tests also run against the Windows build: with
// SEALWICK_TEST_WINDOWS_BUILD naming its directory, the shipped programs
// start from there under wine (scripts/test-windows.sh). A test that cannot
// hold there skips with SKIP_UNDER_WINE and its reason.
std::optional<std::filesystem::path> WindowsBuild();
bool UnderWine();
// A path the program made absolute itself, from a relative argument, as it
// shows it: under wine on drive Z:, where wine puts the Unix root.
std::string MadeAbsolute(const std::filesystem::path& path);
// The environment every program under test starts with: the test's own,
// except what the programs' behaviour depends on, which is set here rather
// than inherited from whoever runs the tests ("dumb" TERM turns the screen
// off, NO_COLOR and COLORTERM change colours, wine maps file names through
// the locale). `extra` is added on top; an empty value removes the variable.
std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& extra = {});
// Why a test cannot hold under wine, where more than one test shares it.
namespace wine {
inline constexpr char kControlNames[] =
    "Windows names hold no control characters (wine maps such Unix names to others)";
inline constexpr char kTerminal[] =
    "wine's console redraws a Unix terminal cell by cell with escape sequences of its own";
inline constexpr char kNotFiles[] =
    "Windows has no FIFOs or sockets; wine shows them as other files";
inline constexpr char kSmallDisk[] =
    "the small disk is mounted in the test's own mount namespace, which wine's server does not see";
inline constexpr char kOtherUser[] =
    "permissions do not bind root, and wine runs a prefix's programs as its owner only";
}  // namespace wine
#define SKIP_UNDER_WINE(why)                                   \
  do {                                                         \
    if (::sealwick::testing::UnderWine()) GTEST_SKIP() << why; \
  } while (0)

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs one of the built programs with the given arguments, standard input
// from /dev/null (or `input` when set), extra environment variables added to
// (or, with an empty value, removed from) the test's own environment.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     const std::filesystem::path& workdir = {}, const std::string* input = nullptr);

struct RunOptions {
  std::map<std::string, std::string> Env;  // as for RunProgram
  std::filesystem::path Workdir;
  std::optional<std::string> Input;
  // When the tests run as root, run the program as the user "nobody" so that
  // file permissions bind it; exit code kCannotDropPrivileges when that
  // fails (the test should skip then). The program runs from a copy in a
  // fresh directory that nobody may enter, wherever the build tree lies.
  bool Unprivileged = false;
  // RLIMIT_FSIZE: a write past it kills the program with SIGXFSZ (exit code
  // 128 + SIGXFSZ), or fails with EFBIG when IgnoreFileSizeSignal is set.
  std::optional<uint64_t> FileSizeLimit;
  bool IgnoreFileSizeSignal = false;
  // The soft RLIMIT_NOFILE (the hard limit stays as it is).
  std::optional<uint64_t> OpenFilesSoftLimit;
  // SIGKILL after this long, if the program is still running then (its
  // exit code is then 128 + SIGKILL).
  std::optional<std::chrono::microseconds> KillAfter;
};
inline constexpr int kCannotDropPrivileges = 125;

// `program` is a built program's name, or a path when it has a slash. A
// start that never reached the program (chdir, a limit, exec) throws
// std::runtime_error naming the step: it is never taken for an exit code.
RunResult RunProgramWith(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options);

struct TerminalRun {
  int exitCode = -1;  // -1 when it had to be killed
  std::string shown;  // everything the program wrote to the terminal
};

// Runs a built program on a new pseudo-terminal as its standard input,
// output and error. Once `prompt` has appeared and the program has switched
// the terminal to raw mode (whenEchoOff: turned its echo off, as a
// passphrase prompt does), `keys` are typed. A program still running after
// 20 seconds is killed.
TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::string& prompt = {}, const std::string& keys = {},
                          const std::filesystem::path& workdir = {}, bool whenEchoOff = false);

// A built program left running in the background (a server), standard
// output and error collected together. Stopped with SIGTERM, and waited
// for, when the value goes.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Waits until the output contains text; false when the program ends first
  // or the limit passes (so that a broken program cannot hang a test).
  bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20));
  // Sends sig without waiting (SIGSTOP and SIGCONT hold the program still).
  void Signal(int sig);
  // Sends sig and waits for the end; the exit code, or 128 + the signal
  // that ended it. Later calls return the same.
  int Stop(int sig);
  std::string Output() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sealwick::testing
