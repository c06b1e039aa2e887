// SPDX-License-Identifier: Apache-2.0
// The operating-system side of the screen loop, in one place: putting the
// terminal into the state a full-screen program needs and back, its size,
// the signals the loop must hear about, and the loop's wait. Terminal is an
// interface so the loop can run against a fake in tests; the POSIX
// implementation (terminal_posix.cpp) drives a real terminal and is tested on
// a pseudo-terminal, the Windows one (terminal_windows.cpp) drives the
// console: raw input and VT sequences through its modes, size changes as
// input events, Ctrl+C, Ctrl+Break and closing the window through a console
// control handler.
//
// Signals are routed, not handled: the handler only writes the signal's number
// to a pipe that the loop polls (async-signal-safe), and the loop does the
// work. Should a second SIGINT, SIGTERM or SIGHUP arrive before the loop has
// acted on the first (an update that never returns), the handler itself puts
// the terminal back with write(2) and tcsetattr(3) only, then lets the signal
// end the process as it would have without us.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal.h"
#include "errors/errors.h"
#include "fileio/fileio.h"

namespace sealwick::tui {

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Raw input, alternate screen, hidden cursor, no line wrapping at the right
  // margin (an overlong line is cut by the terminal instead of pushing every
  // line below it down), bracketed paste.
  virtual errors::Status Enter() = 0;
  // Undoes Enter. Harmless when Enter did not happen or was undone already.
  virtual errors::Status Leave() = 0;
  virtual errors::Result<console::Size> WindowSize() = 0;
};

// The terminal that input (modes) and output (escape sequences, size) lead to.
std::unique_ptr<Terminal> NewPosixTerminal(int input, int output);
// The system's terminal of input and output: NewPosixTerminal, or the
// Windows console.
std::unique_ptr<Terminal> NewSystemTerminal(int input, int output);

// What one wait of the loop brought.
struct Events {
  std::string input;          // bytes from the terminal
  bool inputEnded = false;    // its input ended (end of file, terminal gone)
  bool resized = false;       // the window changed size
  std::optional<int> signal;  // a signal that ends the run (SignalError)
  bool woken = false;         // Wake was called
};

// Everything the loop waits for: terminal input, routed signals and size
// changes, and wake-ups from other threads. Installs the signal route while
// it lives (one at a time per process).
class EventSource {
 public:
  virtual ~EventSource() = default;
  static errors::Result<std::unique_ptr<EventSource>> Open(int input);
  // Waits at most timeoutMs (-1: no limit) for anything; a signal is
  // reported before input, and input is not read then.
  virtual errors::Result<Events> Wait(int timeoutMs) = 0;
  // Any thread: the current or next Wait returns with woken set.
  virtual void Wake() = 0;
};

// SIGWINCH, SIGINT, SIGTERM and SIGHUP routed to a pipe while the value
// lives; the previous handlers come back when it goes. One at a time per
// process.
class SignalRoute {
 public:
  static errors::Result<std::unique_ptr<SignalRoute>> Install();
  ~SignalRoute();
  SignalRoute(const SignalRoute&) = delete;
  SignalRoute& operator=(const SignalRoute&) = delete;

  // Readable when a signal has arrived.
  int fd() const { return static_cast<int>(read_.Get()); }
  // The signals that arrived since the last call, each once, in order.
  std::vector<int> Take();

 private:
  SignalRoute(int read, int write) : read_(read), write_(write) {}
  fileio::OwnedFd read_;
  fileio::OwnedFd write_;
};

// write(2) until every byte is out, waiting while the descriptor is full.
errors::Status WriteAll(int fd, std::string_view bytes);

}  // namespace sealwick::tui
