#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "console/terminal.h"

namespace sealwick::console {
namespace {

using namespace std::chrono_literals;

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads whatever fd offers within the wait; stops early once `until` shows up.
std::string readFor(int fd, std::chrono::milliseconds wait, const std::string& until = "") {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

// Waits up to `wait` for the child; -1 while it still runs (then it is left
// running), else its wait status.
int waitFor(pid_t pid, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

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
      _exit(sameMode(before, after) ? 0 : kModeChanged);
    }
  }
  ~HoldingChild() {
    if (master >= 0) close(master);
  }
  // The prompt comes before raw mode; keys typed in between would be echoed.
  bool waitForRawMode() const {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      termios t{};
      if (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) == 0) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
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
  std::string shown = readFor(child.master, 10s, "Press q to quit...");
  EXPECT_EQ(shown, "\r\n  Press q to quit...");
  ASSERT_TRUE(child.waitForRawMode());

  // Ordinary keys (echo off: none shows) and Enter do not end the wait.
  child.send("a");
  child.send("\r");
  child.send("x1 ");
  child.send("\n");
  std::string echoed = readFor(child.master, 300ms);
  int early = waitFor(child.pid, 1ms);
  if (early != -1) {
    ADD_FAILURE() << "the wait ended on an ordinary key";
    return;
  }
  EXPECT_EQ(echoed, "");

  child.send(GetParam().key);
  int status = waitFor(child.pid, 10s);
  if (status == -1) {
    killAndReap(child.pid);
    FAIL() << "the wait did not end";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "terminal mode not restored";
  EXPECT_EQ(readFor(child.master, 2s, "\n"), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(All, HoldForExitKeyTest,
                         ::testing::Values(KeyCase{"q", "q"}, KeyCase{"Q", "Q"},
                                           KeyCase{"Esc", "\x1b"}, KeyCase{"CtrlC", "\x03"}),
                         [](const auto& info) { return info.param.name; });

TEST(HoldForExitTest, EndsWhenTheTerminalGoesAway) {
  HoldingChild child;
  ASSERT_GT(child.pid, 0);
  readFor(child.master, 10s, "Press q to quit...");
  close(child.master);
  child.master = -1;
  int status = waitFor(child.pid, 10s);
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
  int status = waitFor(pid, 10s);
  if (status == -1) killAndReap(pid);
  close(in[1]);
  EXPECT_NE(status, -1) << "waited on a pipe";
  EXPECT_EQ(readFor(out[0], 500ms), "");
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
  EXPECT_TRUE(sameMode(before, after));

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

}  // namespace
}  // namespace sealwick::console
