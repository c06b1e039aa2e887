// The terminal calls of the console helpers, kept together so that the wait
// after usage and the interactive screen share one implementation: whether a
// descriptor is a terminal, raw input mode and its undoing, and the window
// size.
#pragma once

#ifndef _WIN32
#include <termios.h>
#endif

#include "errors/errors.h"

namespace sealwick::console {

// The terminal settings in force before raw mode, to be put back later: the
// one platform-shaped type of the package (terminal_posix.cpp,
// terminal_windows.cpp).
#ifdef _WIN32
struct TerminalMode {
  unsigned long input = 0;   // the console input's mode
  unsigned long output = 0;  // the console output's mode; 0: not a console
};
#else
struct TerminalMode {
  termios saved{};
};
#endif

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

errors::Result<Size> TerminalSize(int fd);

}  // namespace sealwick::console
