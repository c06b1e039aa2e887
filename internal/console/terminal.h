// SPDX-License-Identifier: Apache-2.0
// The terminal calls of the console helpers, kept together so that the wait
// after usage and the interactive screen share one implementation: whether a
// descriptor is a terminal, raw input mode and its undoing, and the window
// size.
#pragma once

#include "errors/errors.h"

namespace sealwick::console {

// The terminal settings in force before raw mode, to be put back later. The
// bytes are the platform's own record (termios; the console's input and
// output modes), read and written only by terminal_posix.cpp and
// terminal_windows.cpp, so that no caller depends on its shape.
struct TerminalMode {
  alignas(8) unsigned char saved[64] = {};
};

struct Size {
  int columns = 0;
  int rows = 0;
};

// True when the terminal-mode query on fd succeeds.
bool IsTerminalFd(int fd);

// Switches fd's input to raw mode: no line buffering, no echo, no signal keys
// (Ctrl-C arrives as byte 3), no flow control or CR translation; reads return
// after one byte. Output processing is left alone, so "\n" still starts a new
// line. On Windows the console input also sends keys as VT sequences and
// reports size changes, and the console output interprets VT sequences.
// Returns the previous settings.
errors::Result<TerminalMode> EnableRawMode(int fd);

// Puts back settings saved by EnableRawMode. Pending input is kept.
errors::Status RestoreMode(int fd, const TerminalMode& mode);
// The same for a signal handler, about to end the process: async-signal-safe,
// so it reports nothing.
void RestoreModeFromSignal(int fd, const TerminalMode& mode);

errors::Result<Size> TerminalSize(int fd);

}  // namespace sealwick::console
