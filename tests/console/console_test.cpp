// SPDX-License-Identifier: Apache-2.0
#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "console/secret.h"
#include "console/terminal.h"
#include "support/terminal.h"

namespace sealwick::console {
namespace {

using namespace std::chrono_literals;

using testing::ReadFor;
using testing::SameTerminalMode;
using testing::WaitForChild;
using testing::WaitForRawMode;

void killAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

constexpr int kModeChanged = 3;

// A child on a fresh pseudo-terminal that holds, then exits 0 when the
// terminal mode afterwards equals the mode before.
struct HoldingChild {
  pid_t pid = -1;
  int master = -1;

  HoldingChild() {
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      signal(SIGHUP, SIG_IGN);  // survive the parent closing the terminal
      termios before{}, after{};
      tcgetattr(STDIN_FILENO, &before);
      HoldForExit();
      if (tcgetattr(STDIN_FILENO, &after) != 0) _exit(0);  // terminal gone
      _exit(SameTerminalMode(before, after) ? 0 : kModeChanged);
    }
  }
  ~HoldingChild() {
    if (master >= 0) close(master);
  }
  // The prompt comes before raw mode; keys typed in between would be echoed.
  bool waitForRawMode() const { return WaitForRawMode(master, 10s); }
  void send(const std::string& keys) const {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
};

struct KeyCase {
  std::string name;
  std::string key;
};

class HoldForExitKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(HoldForExitKeyTest, IgnoresOtherKeysAndRestoresTheMode) {
  HoldingChild child;
  ASSERT_GT(child.pid, 0);
  std::string shown = ReadFor(child.master, 10s, "Press q to quit...");
  EXPECT_EQ(shown, "\r\n  Press q to quit...");
  ASSERT_TRUE(child.waitForRawMode());

  // Ordinary keys (echo off: none shows) and Enter do not end the wait.
  child.send("a");
  child.send("\r");
  child.send("x1 ");
  child.send("\n");
  std::string echoed = ReadFor(child.master, 300ms);
  int early = WaitForChild(child.pid, 1ms);
  if (early != -1) {
    ADD_FAILURE() << "the wait ended on an ordinary key";
    return;
  }
  EXPECT_EQ(echoed, "");

  child.send(GetParam().key);
  int status = WaitForChild(child.pid, 10s);
  if (status == -1) {
    killAndReap(child.pid);
    FAIL() << "the wait did not end";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "terminal mode not restored";
  EXPECT_EQ(ReadFor(child.master, 2s, "\n"), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(All, HoldForExitKeyTest,
                         ::testing::Values(KeyCase{"q", "q"}, KeyCase{"Q", "Q"},
                                           KeyCase{"Esc", "\x1b"}, KeyCase{"CtrlC", "\x03"}),
                         [](const auto& info) { return info.param.name; });

TEST(HoldForExitTest, EndsWhenTheTerminalGoesAway) {
  HoldingChild child;
  ASSERT_GT(child.pid, 0);
  ReadFor(child.master, 10s, "Press q to quit...");
  close(child.master);
  child.master = -1;
  int status = WaitForChild(child.pid, 10s);
  if (status == -1) {
    killAndReap(child.pid);
    FAIL() << "the wait did not end";
  }
  EXPECT_TRUE(WIFEXITED(status));
}

TEST(HoldForExitTest, RedirectedInputReturnsAtOnceSilently) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[1]);
    close(out[0]);
    HoldForExit();
    std::fflush(stdout);
    _exit(0);
  }
  close(in[0]);
  close(out[1]);
  // The write end of its input stays open: a child that waited would hang.
  int status = WaitForChild(pid, 10s);
  if (status == -1) killAndReap(pid);
  close(in[1]);
  EXPECT_NE(status, -1) << "waited on a pipe";
  EXPECT_EQ(ReadFor(out[0], 500ms), "");
  close(out[0]);
}

TEST(IsTerminalTest, OnlyTerminalsCount) {
  EXPECT_FALSE(IsTerminal(static_cast<std::FILE*>(nullptr)));
  EXPECT_FALSE(IsTerminal(-1));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_FALSE(IsTerminal(p[0]));
  close(p[0]);
  close(p[1]);
  std::FILE* devnull = std::fopen("/dev/null", "r");
  ASSERT_NE(devnull, nullptr);
  EXPECT_FALSE(IsTerminal(devnull));
  std::fclose(devnull);

  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(IsTerminal(slave));
  close(master);
  close(slave);
}

TEST(TerminalTest, RawModeAndSize) {
  int master, slave;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 100;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);

  auto saved = EnableRawMode(slave);
  ASSERT_TRUE(saved.has_value());
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_oflag, before.c_oflag);  // output still translates "\n"
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  ASSERT_TRUE(RestoreMode(slave, *saved).has_value());
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(SameTerminalMode(before, after));

  auto size = TerminalSize(slave);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->columns, 100);
  EXPECT_EQ(size->rows, 24);
  close(master);
  close(slave);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_FALSE(EnableRawMode(p[0]).has_value());
  EXPECT_FALSE(TerminalSize(p[0]).has_value());
  close(p[0]);
  close(p[1]);
}

// In a child, so the test process keeps its own limits.
TEST(CoreFilesTest, NoneOnceSecretsAreKeptOut) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    KeepOutOfCoreFiles();
    rlimit lim{};
    const bool noLimit =
        getrlimit(RLIMIT_CORE, &lim) == 0 && lim.rlim_cur == 0 && lim.rlim_max == 0;
    _exit(noLimit && prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace sealwick::console
