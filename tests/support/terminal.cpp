// SPDX-License-Identifier: Apache-2.0
#include "support/terminal.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace sealwick::testing {

using namespace std::chrono_literals;

// Compares terminal modes and waits, by polling against a steady clock, for output, for raw mode
// or for a child's end. Each wait gives up at its deadline, so a stuck program cannot hang the
// caller.
bool SameTerminalMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string ReadFor(int fd, std::chrono::milliseconds wait, const std::string& until) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Short polls let the deadline be checked about every 20 ms; a timeout or an interrupted poll
    // just goes round again.
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf);
    // Covers a plain end of file and the error Linux gives on a pseudo-terminal's master once the
    // other side is closed.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    // The search covers all the text so far, so a marker split between two reads is still found.
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

bool WaitForRawMode(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    termios t{};
    // Checked before the deadline, so even a zero wait looks once.
    if (tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

int WaitForChild(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    // Success also reaps the child, so its pid must not be waited for again. The status is raw and
    // needs WIFEXITED and its relatives to be read.
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace sealwick::testing
