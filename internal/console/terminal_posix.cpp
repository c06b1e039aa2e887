// SPDX-License-Identifier: Apache-2.0
// POSIX terminal calls behind the console helpers.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/terminal.h"

namespace sealwick::console {

namespace {

// Moves termios settings in and out of the opaque bytes of TerminalMode, which this assertion
// keeps large enough for the copy. EnableRawMode returns the settings it found, and the caller
// must keep them for RestoreMode or its signal variant. The other two functions only query the
// descriptor.
static_assert(sizeof(termios) <= sizeof(TerminalMode::saved));

// memcpy is async-signal-safe, so the signal path may use these too.
termios termiosOf(const TerminalMode& mode) {
  termios t;
  std::memcpy(&t, mode.saved, sizeof t);
  return t;
}

}  // namespace

bool IsTerminalFd(int fd) {
  termios t{};
  return fd >= 0 && tcgetattr(fd, &t) == 0;
}

errors::Result<TerminalMode> EnableRawMode(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    return errors::Fail(errors::Wrap(errors::FromErrno(errno), "failed to read terminal mode"));
  }
  TerminalMode mode;
  std::memcpy(mode.saved, &saved, sizeof saved);
  termios raw = saved;
  // With ICRNL off, Enter arrives as byte 13 instead of 10; with IXON off, Ctrl-S and Ctrl-Q
  // arrive as ordinary bytes.
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // A read blocks until one byte is there, with no timeout that could return 0 while the user is
  // idle.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    return errors::Fail(errors::Wrap(errors::FromErrno(errno), "failed to set raw mode"));
  }
  return mode;
}

errors::Status RestoreMode(int fd, const TerminalMode& mode) {
  const termios saved = termiosOf(mode);
  if (tcsetattr(fd, TCSANOW, &saved) != 0) {
    return errors::Fail(errors::Wrap(errors::FromErrno(errno), "failed to restore terminal mode"));
  }
  return {};
}

// Builds no error value, leaving just memcpy and tcsetattr, both allowed in a handler.
void RestoreModeFromSignal(int fd, const TerminalMode& mode) {
  const termios saved = termiosOf(mode);
  tcsetattr(fd, TCSANOW, &saved);
}

errors::Result<Size> TerminalSize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) {
    return errors::Fail(errors::Wrap(errors::FromErrno(errno), "failed to read terminal size"));
  }
  return Size{ws.ws_col, ws.ws_row};
}

}  // namespace sealwick::console
