// SPDX-License-Identifier: Apache-2.0
// The POSIX terminal on pseudo-terminals: modes and sequences in this
// process, and whole programs in child processes for the ways a program ends
// (quit, exception, signals, an update that never returns).
#include "tui/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/terminal.h"
#include "tui/program.h"

extern char** environ;

namespace sealwick::tui {
namespace {

using namespace std::chrono_literals;
using testing::ReadFor;
using testing::SameTerminalMode;

constexpr char kChildEnv[] = "SEALWICK_TUI_TEST_CHILD";
const std::string kEnterBytes = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?2004h";
const std::string kLeaveBytes = "\x1b[0m\x1b[?2004l\x1b[?7h\x1b[?25h\x1b[?1049l";

// The program the child processes run: its view shows the size; q quits,
// x throws, h never returns.
struct ChildModel {
  int columns = 0;
  int rows = 0;
  Cmd Init() const { return {}; }
  Cmd Update(const Msg& m) {
    if (const auto* s = As<WindowSizeMsg>(m)) {
      columns = s->columns;
      rows = s->rows;
    }
    const auto* k = As<KeyMsg>(m);
    if (k == nullptr) return {};
    if (k->name == "q") return Quit();
    if (k->name == "x") throw std::runtime_error("boom");
    if (k->name == "h") {
      const char marker[] = "hanging\n";
      ssize_t w = write(STDOUT_FILENO, marker, sizeof marker - 1);
      (void)w;
      for (;;) pause();
    }
    return {};
  }
  std::string View() const {
    return "ready " + std::to_string(columns) + "x" + std::to_string(rows);
  }
};

// The child's whole life, when this binary was started as one: the exit
// status tells the parent how Run ended.
[[noreturn]] void childMain() {
  auto r = Run(ChildModel{});
  if (r) _exit(0);
  if (const auto* s = errors::As<SignalError>(r.error())) {
    signal(s->Signal(), SIG_DFL);
    raise(s->Signal());
  }
  _exit(3);
}

[[maybe_unused]] const bool kIsChild = [] {
  if (std::getenv(kChildEnv) != nullptr) childMain();
  return false;
}();

bool isRaw(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  }
  ~Pty() {
    close(master);
    close(slave);
  }
};

TEST(PosixTerminalTest, EntersAndLeavesTheFullScreenState) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  ASSERT_FALSE(isRaw(before));
  auto term = NewPosixTerminal(pty.slave, pty.slave);

  ASSERT_TRUE(term->Enter());
  termios during{};
  ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
  EXPECT_TRUE(isRaw(during));
  EXPECT_EQ(ReadFor(pty.master, 2s, kEnterBytes), kEnterBytes);

  ASSERT_TRUE(term->Leave());
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameTerminalMode(before, after));
  EXPECT_EQ(ReadFor(pty.master, 2s, kLeaveBytes), kLeaveBytes);

  // Once is enough: a second Leave changes nothing and writes nothing.
  ASSERT_TRUE(term->Leave());
  EXPECT_EQ(ReadFor(pty.master, 100ms), "");
}

TEST(PosixTerminalTest, ReadsTheWindowSize) {
  Pty pty;
  auto term = NewPosixTerminal(pty.slave, pty.slave);
  auto size = term->WindowSize();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->columns, 80);
  EXPECT_EQ(size->rows, 24);
  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  size = term->WindowSize();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->columns, 100);
  EXPECT_EQ(size->rows, 30);
}

TEST(PosixTerminalTest, PipeIsNotATerminal) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  auto term = NewPosixTerminal(in[0], out[1]);
  EXPECT_FALSE(term->Enter());
  EXPECT_FALSE(term->WindowSize());
  EXPECT_TRUE(term->Leave());
  close(out[1]);
  EXPECT_EQ(ReadFor(out[0], 100ms), "");
  for (int fd : {in[0], in[1], out[0]}) close(fd);
}

TEST(SignalRouteTest, RoutesSignalsToItsPipeWhileItLives) {
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGWINCH, nullptr, &before), 0);
  {
    auto route = SignalRoute::Install();
    ASSERT_TRUE(route) << errors::Text(route.error());
    EXPECT_FALSE(SignalRoute::Install());  // one at a time

    raise(SIGWINCH);
    raise(SIGWINCH);
    raise(SIGTERM);  // the first one is only routed: this process lives on
    EXPECT_EQ((*route)->Take(), (std::vector<int>{SIGWINCH, SIGTERM}));
    EXPECT_EQ((*route)->Take(), std::vector<int>{});
  }
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGWINCH, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_TRUE(SignalRoute::Install());
}

// The descriptors open in this process, by number.
std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  return fds;
}

// A program the screen starts must not inherit the loop's pipes, and a full
// pipe must not block the signal handler or a waking thread.
TEST(EventSourceTest, ItsPipesAreCloseOnExecAndNonBlocking) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const std::vector<int> before = OpenDescriptors();
  {
    auto events = EventSource::Open(in[0]);
    ASSERT_TRUE(events) << errors::Text(events.error());
    int added = 0;
    for (int fd : OpenDescriptors()) {
      if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
      ++added;
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
      EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "descriptor " << fd;
    }
    EXPECT_EQ(added, 4);  // the signal route's pipe and the wake-up pipe
    for (int i = 0; i < 100000; ++i) (*events)->Wake();  // never blocks on a full pipe
    auto ev = (*events)->Wait(0);
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->woken);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  for (int fd : in) close(fd);
}

TEST(SignalRouteTest, IgnoredSignalStaysIgnored) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);
  {
    auto route = SignalRoute::Install();
    ASSERT_TRUE(route);
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  sigaction(SIGHUP, &previous, nullptr);
}

// A child process running ChildModel on its own pseudo-terminal, as its
// controlling terminal (so that resizing it sends SIGWINCH).
class Child {
 public:
  Child() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildEnv) + "=1");
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) throw std::runtime_error("exe");
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {self, nullptr};
    if (tcgetattr(pty_.slave, &before_) != 0) throw std::runtime_error("tcgetattr");

    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(pty_.slave, TIOCSCTTY, 0);
      dup2(pty_.slave, STDIN_FILENO);
      dup2(pty_.slave, STDOUT_FILENO);
      close(pty_.master);
      close(pty_.slave);
      execve(self, argv, envp.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && status_ == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool WaitFor(const std::string& text) {
    out_ += ReadFor(pty_.master, 20s, text);
    return out_.find(text) != std::string::npos;
  }
  // As WaitFor, repeating SIGWINCH every 500 ms meanwhile: ThreadSanitizer's
  // runtime defers signals and was seen to hold the resize's one back for
  // good, and what is checked is that the new size reaches the program.
  bool WaitForResize(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      out_ += ReadFor(pty_.master, 500ms, text);
      if (out_.find(text) != std::string::npos) return true;
      kill(pid_, SIGWINCH);
    }
    return false;
  }
  void Send(const std::string& keys) {
    ASSERT_EQ(write(pty_.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void Resize(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(ioctl(pty_.master, TIOCSWINSZ, &ws), 0);
  }
  // Waits for the child to end, sending sig every 100 ms meanwhile when
  // given; the wait status, or -1 when it is still running after 20 s.
  int End(int sig = 0) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (sig != 0) kill(pid_, sig);
      out_ += ReadFor(pty_.master, 100ms);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        out_ += ReadFor(pty_.master, 100ms);
        return status;
      }
    }
    return -1;
  }
  termios Mode() const {
    termios t{};
    tcgetattr(pty_.slave, &t);
    return t;
  }
  const termios& Before() const { return before_; }
  const std::string& Output() const { return out_; }
  pid_t pid() const { return pid_; }

 private:
  Pty pty_;
  termios before_{};
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_;
};

struct EndCase {
  std::string name;
  std::string keys;    // typed once the first frame is up
  std::string marker;  // waited for after the keys
  int signal;          // then sent (every 100 ms until the child ends)
  int exitCode;        // -1: the child must die of `signal`
};
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgramEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEndTest, TerminalIsRestored) {
  const EndCase& c = GetParam();
  Child child;
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(child.WaitFor("ready 80x24")) << child.Output();
  EXPECT_TRUE(isRaw(child.Mode()));
  EXPECT_NE(child.Output().find(kEnterBytes), std::string::npos);
  if (!c.keys.empty()) child.Send(c.keys);
  if (!c.marker.empty()) {
    ASSERT_TRUE(child.WaitFor(c.marker)) << child.Output();
  }
  const size_t shown = child.Output().size();

  const int status = child.End(c.signal);
  ASSERT_NE(status, -1) << "the child did not end";
  if (c.exitCode >= 0) {
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
  EXPECT_TRUE(SameTerminalMode(child.Before(), child.Mode()));
  EXPECT_NE(child.Output().find(kLeaveBytes, shown), std::string::npos)
      << "alternate screen not left, cursor not shown";
}

const EndCase kEndCases[] = {
    {"Quit", "q", "", 0, 0},
    {"CtrlCIsAKeyNotASignal", "\x03q", "", 0, 0},
    {"ExceptionInUpdate", "x", "", 0, 3},
    {"Sigterm", "", "", SIGTERM, -1},
    {"Sigint", "", "", SIGINT, -1},
    {"Sighup", "", "", SIGHUP, -1},
    {"SigtermWhileUpdateNeverReturns", "h", "hanging", SIGTERM, -1},
};

INSTANTIATE_TEST_SUITE_P(All, ProgramEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return info.param.name; });

TEST(ProgramResizeTest, NewSizeReachesTheProgram) {
  Child child;
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(child.WaitFor("ready 80x24")) << child.Output();
  child.Resize(100, 30);
  EXPECT_TRUE(child.WaitForResize("ready 100x30")) << child.Output();
  child.Send("q");
  const int status = child.End();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace sealwick::tui
