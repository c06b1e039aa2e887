// SPDX-License-Identifier: Apache-2.0
// POSIX terminal modes, escape sequences, size and signal routing. The raw
// mode and size calls are the console package's; what is added here is the
// full-screen state and the signal path, including the last-resort restore
// that runs inside a signal handler and so may only use async-signal-safe
// calls on data prepared beforehand.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

#include "tui/program.h"
#include "tui/terminal.h"

namespace sealwick::tui {

namespace {

// Alternate screen, cursor hidden, autowrap off, bracketed paste on; and back.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?2004h";
constexpr char kLeave[] = "\x1b[0m\x1b[?2004l\x1b[?7h\x1b[?25h\x1b[?1049l";

constexpr int kRouted[] = {SIGWINCH, SIGINT, SIGTERM, SIGHUP};
constexpr size_t kRoutedCount = sizeof kRouted / sizeof kRouted[0];

// Shared with the signal handler. The handler reads the restore data only
// while g_armed is set, and it is set after the data is complete.
volatile sig_atomic_t g_pipe = -1;
volatile sig_atomic_t g_terminating = 0;
volatile sig_atomic_t g_armed = 0;
int g_restoreIn = -1;
int g_restoreOut = -1;
console::TerminalMode g_restoreMode{};

std::atomic<bool> g_routeActive{false};
struct sigaction g_previous[kRoutedCount];
bool g_installed[kRoutedCount];

void arm(int in, int out, const console::TerminalMode& mode) {
  g_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_restoreIn = in;
  g_restoreOut = out;
  g_restoreMode = mode;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_armed = 1;
}

void disarm() {
  g_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

extern "C" void routeSignal(int sig) {
  const int savedErrno = errno;
  if (sig != SIGWINCH) {
    if (g_terminating) {
      // The loop has not acted on the first one: restore here and die.
      if (g_armed) {
        ssize_t w = write(g_restoreOut, kLeave, sizeof kLeave - 1);
        (void)w;
        console::RestoreModeFromSignal(g_restoreIn, g_restoreMode);
      }
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      sigaction(sig, &dfl, nullptr);
      raise(sig);  // delivered, with the default action, when the handler returns
      errno = savedErrno;
      return;
    }
    g_terminating = 1;
  }
  const auto b = static_cast<unsigned char>(sig);
  ssize_t w = write(g_pipe, &b, 1);
  (void)w;
  errno = savedErrno;
}

// Both ends non-blocking and closed on exec from the start: a program the
// screen starts in between never inherits them, and no flag can fail to set.
bool makePipe(int (&p)[2]) {
  return pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0;
}

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal(int in, int out) : in_(in), out_(out) {}
  ~PosixTerminal() override { (void)Leave(); }

  errors::Status Enter() override {
    if (mode_) return {};
    auto mode = console::EnableRawMode(in_);
    if (!mode) return errors::Fail(mode.error());
    mode_ = *mode;
    arm(in_, out_, *mode_);
    if (auto st = WriteAll(out_, kEnter); !st) {
      (void)Leave();
      return st;
    }
    return {};
  }

  errors::Status Leave() override {
    if (!mode_) return {};
    disarm();
    auto wrote = WriteAll(out_, kLeave);
    auto restored = console::RestoreMode(in_, *mode_);
    mode_.reset();
    if (!restored) return restored;
    return wrote;
  }

  errors::Result<console::Size> WindowSize() override {
    auto size = console::TerminalSize(out_);
    if (size) return size;
    return console::TerminalSize(in_);
  }

 private:
  int in_;
  int out_;
  std::optional<console::TerminalMode> mode_;
};

}  // namespace

std::unique_ptr<Terminal> NewPosixTerminal(int input, int output) {
  return std::make_unique<PosixTerminal>(input, output);
}

std::unique_ptr<Terminal> NewSystemTerminal(int input, int output) {
  return NewPosixTerminal(input, output);
}

namespace {

// poll(2) on the input, the signal pipe and a wake pipe.
class PosixEvents final : public EventSource {
 public:
  PosixEvents(int in, std::unique_ptr<SignalRoute> route, fileio::OwnedFd wakeRead,
              fileio::OwnedFd wakeWrite)
      : in_(in),
        route_(std::move(route)),
        wakeRead_(std::move(wakeRead)),
        wakeWrite_(std::move(wakeWrite)) {}

  errors::Result<Events> Wait(int timeoutMs) override {
    Events ev;
    pollfd fds[3] = {{in_, POLLIN, 0}, {route_->fd(), POLLIN, 0}, {wakeRead(), POLLIN, 0}};
    const int r = poll(fds, 3, timeoutMs);
    if (r < 0 && errno != EINTR) {
      return errors::Fail(errors::Wrap(errors::FromErrno(errno), "failed to wait for input"));
    }
    if (r <= 0) return ev;

    if (fds[1].revents != 0) {
      for (int sig : route_->Take()) {
        if (sig != SIGWINCH) {
          ev.signal = sig;
          return ev;
        }
        ev.resized = true;
      }
    }

    if (fds[0].revents != 0) {
      char buf[4096];
      const ssize_t n = read(in_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno == EIO)) {
        ev.inputEnded = true;
        return ev;
      }
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        return errors::Fail(
            errors::Wrap(errors::FromErrno(errno), "failed to read terminal input"));
      }
      if (n > 0) ev.input.assign(buf, static_cast<size_t>(n));
    }

    if (fds[2].revents != 0) {
      char buf[64];
      while (read(wakeRead(), buf, sizeof buf) > 0) {
      }
      ev.woken = true;
    }
    return ev;
  }

  void Wake() override {
    const char b = 1;
    // A full pipe already means "wake up".
    ssize_t w = write(static_cast<int>(wakeWrite_.Get()), &b, 1);
    (void)w;
  }

 private:
  int wakeRead() const { return static_cast<int>(wakeRead_.Get()); }

  int in_;
  std::unique_ptr<SignalRoute> route_;
  fileio::OwnedFd wakeRead_;
  fileio::OwnedFd wakeWrite_;
};

}  // namespace

errors::Result<std::unique_ptr<EventSource>> EventSource::Open(int input) {
  int p[2];
  if (!makePipe(p)) {
    return errors::Fail(errors::Wrap(errors::FromErrno(errno), "failed to create a pipe"));
  }
  fileio::OwnedFd wakeRead(p[0]), wakeWrite(p[1]);
  auto route = SignalRoute::Install();
  if (!route) return errors::Fail(route.error());
  return std::unique_ptr<EventSource>(
      new PosixEvents(input, std::move(*route), std::move(wakeRead), std::move(wakeWrite)));
}

std::string SignalError::Error() const {
  switch (signal_) {
    case SIGINT:
      return "interrupted by SIGINT";
    case SIGTERM:
      return "interrupted by SIGTERM";
    case SIGHUP:
      return "interrupted by SIGHUP";
    default:
      return "interrupted by signal " + std::to_string(signal_);
  }
}

errors::Result<std::unique_ptr<SignalRoute>> SignalRoute::Install() {
  if (g_routeActive.exchange(true)) return errors::Fail(errors::New("signals are routed already"));
  int p[2];
  if (!makePipe(p)) {
    const int err = errno;
    g_routeActive = false;
    return errors::Fail(errors::Wrap(errors::FromErrno(err), "failed to route signals"));
  }
  g_pipe = p[1];
  g_terminating = 0;
  struct sigaction sa {};
  sa.sa_handler = routeSignal;
  sigemptyset(&sa.sa_mask);
  // Workers' system calls must not fail with EINTR because of us.
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kRoutedCount; ++i) {
    g_installed[i] = false;
    if (sigaction(kRouted[i], nullptr, &g_previous[i]) != 0) continue;
    // A signal ignored when we started (a job in the background, nohup)
    // stays ignored.
    if (kRouted[i] != SIGWINCH && g_previous[i].sa_handler == SIG_IGN) continue;
    g_installed[i] = sigaction(kRouted[i], &sa, nullptr) == 0;
  }
  return std::unique_ptr<SignalRoute>(new SignalRoute(p[0], p[1]));
}

SignalRoute::~SignalRoute() {
  for (size_t i = 0; i < kRoutedCount; ++i) {
    if (g_installed[i]) sigaction(kRouted[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  g_pipe = -1;
  read_.Reset();
  write_.Reset();
  g_routeActive = false;
}

std::vector<int> SignalRoute::Take() {
  std::vector<int> out;
  unsigned char buf[64];
  for (;;) {
    ssize_t n = read(fd(), buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const int sig = buf[i];
      bool seen = false;
      for (int s : out) seen = seen || s == sig;
      if (!seen) out.push_back(sig);
    }
  }
  return out;
}

errors::Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    return errors::Fail(errors::Wrap(errors::FromErrno(errno), "failed to write to the terminal"));
  }
  return {};
}

}  // namespace sealwick::tui
