// SPDX-License-Identifier: Apache-2.0
// Helpers for tests that watch a program on a pseudo-terminal: what it
// wrote, whether it left the terminal's mode as it found it, and whether it
// ended.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>

namespace sealwick::testing {

// The same input, output, control and local modes, control characters and
// speeds.
bool SameTerminalMode(const termios& a, const termios& b);

// Everything readable from fd within the wait; stops early once `until`
// shows, or when fd reaches its end.
std::string ReadFor(int fd, std::chrono::milliseconds wait, const std::string& until = "");

// True once the terminal behind fd has left line mode (the program under
// test has taken it), false when the wait runs out first.
bool WaitForRawMode(int fd, std::chrono::milliseconds wait);

// The child's wait status once it ends within the wait; -1 while it still
// runs (it is left running).
int WaitForChild(pid_t pid, std::chrono::milliseconds wait);

}  // namespace sealwick::testing
