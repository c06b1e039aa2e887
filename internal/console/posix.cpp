// SPDX-License-Identifier: Apache-2.0
// The wait after usage. A program started by double-clicking it gets a window
// that closes when the program ends; holding until a key arrives lets the user
// read the usage text. Nothing here can fail loudly: a wait that can't happen
// simply doesn't.
#include <unistd.h>

#include <cerrno>

#include "console/console.h"
#include "console/terminal.h"

namespace sealwick::console {

namespace {

// read(2) that retries when a signal interrupts it.
ssize_t readRetrying(int fd, void* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool isQuitKey(unsigned char b) {
  return b == 3 || b == 27 || b == 'q' || b == 'Q';
}

}  // namespace

bool IsTerminal(std::FILE* f) {
  return f != nullptr && IsTerminalFd(fileno(f));
}

bool IsTerminal(int fd) {
  return IsTerminalFd(fd);
}

void HoldForExit() {
  constexpr int kIn = STDIN_FILENO;
  if (!IsTerminalFd(kIn)) return;

  std::fputs("\n  Press q to quit...", stdout);
  std::fflush(stdout);

  auto mode = EnableRawMode(kIn);
  if (!mode) {
    // Without raw mode keys arrive a line at a time: wait for one line.
    char buf[4096];
    for (;;) {
      ssize_t n = readRetrying(kIn, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') return;
      }
    }
  }

  for (;;) {
    unsigned char b = 0;
    if (readRetrying(kIn, &b, 1) != 1) break;
    if (isQuitKey(b)) break;
  }
  (void)RestoreMode(kIn, *mode);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace sealwick::console
