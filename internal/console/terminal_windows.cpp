// SPDX-License-Identifier: Apache-2.0
// The Windows console behind the console helpers: modes through
// GetConsoleMode/SetConsoleMode, the size from the screen buffer's window.
#include <windows.h>
// After windows.h:
#include <io.h>

#include <cstring>
#include <string>

#include "console/terminal.h"

namespace sealwick::console {

namespace {

// What TerminalMode holds on Windows.
struct consoleModes {
  DWORD input = 0;   // the console input's mode
  DWORD output = 0;  // the console output's mode; 0: not a console
};
static_assert(sizeof(consoleModes) <= sizeof(TerminalMode::saved));

HANDLE handleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  const intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

errors::Error lastError(const char* what) {
  return errors::Wrap(errors::Plain("Windows error " + std::to_string(GetLastError())), what);
}

// The console output that goes with a console input: standard output when it
// is a console, else standard error.
HANDLE consoleOutput() {
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) return h;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool IsTerminalFd(int fd) {
  DWORD mode = 0;
  const HANDLE h = handleOf(fd);
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

errors::Result<TerminalMode> EnableRawMode(int fd) {
  const HANDLE in = handleOf(fd);
  consoleModes modes;
  DWORD saved = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &saved)) {
    return errors::Fail(lastError("failed to read terminal mode"));
  }
  modes.input = saved;
  // No line input, no echo, Ctrl+C as a key; keys as VT sequences, size
  // changes as events.
  if (!SetConsoleMode(in, ENABLE_VIRTUAL_TERMINAL_INPUT | ENABLE_WINDOW_INPUT)) {
    return errors::Fail(lastError("failed to set raw mode"));
  }
  const HANDLE out = consoleOutput();
  DWORD outMode = 0;
  if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &outMode)) {
    modes.output = outMode;
    SetConsoleMode(out, outMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  TerminalMode mode;
  std::memcpy(mode.saved, &modes, sizeof modes);
  return mode;
}

namespace {
bool restore(int fd, const TerminalMode& mode) {
  consoleModes modes;
  std::memcpy(&modes, mode.saved, sizeof modes);
  if (modes.output != 0) {
    if (const HANDLE out = consoleOutput(); out != INVALID_HANDLE_VALUE) {
      SetConsoleMode(out, modes.output);
    }
  }
  const HANDLE in = handleOf(fd);
  return in != INVALID_HANDLE_VALUE && SetConsoleMode(in, modes.input);
}
}  // namespace

errors::Status RestoreMode(int fd, const TerminalMode& mode) {
  if (!restore(fd, mode)) return errors::Fail(lastError("failed to restore terminal mode"));
  return {};
}

void RestoreModeFromSignal(int fd, const TerminalMode& mode) {
  (void)restore(fd, mode);
}

errors::Result<Size> TerminalSize(int fd) {
  HANDLE h = handleOf(fd);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // The size belongs to the screen buffer: from an input handle, ask the
  // console output.
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) &&
      !GetConsoleScreenBufferInfo(h, &info)) {
    h = consoleOutput();
  }
  if (h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) {
    return errors::Fail(lastError("failed to read terminal size"));
  }
  return Size{info.srWindow.Right - info.srWindow.Left + 1,
              info.srWindow.Bottom - info.srWindow.Top + 1};
}

}  // namespace sealwick::console
