// SPDX-License-Identifier: Apache-2.0
// The Windows console behind the console helpers: the wait after usage reads
// keys from the console input in raw mode (no line input, no echo, Ctrl+C as
// a key), and the arguments come from the UTF-16 command line.
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <memory>

#include "console/console.h"
#include "text/utf16.h"

namespace sealwick::console {

namespace {

HANDLE handleOf(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

bool isQuitKey(wchar_t c) {
  return c == 3 || c == 27 || c == L'q' || c == L'Q';
}

}  // namespace

bool IsTerminal(std::FILE* f) {
  return f != nullptr && IsTerminal(_fileno(f));
}

bool IsTerminal(int fd) {
  return fd >= 0 && isConsole(handleOf(fd));
}

void HoldForExit() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!isConsole(in)) return;

  std::fputs("\n  Press q to quit...", stdout);
  std::fflush(stdout);

  DWORD saved = 0;
  GetConsoleMode(in, &saved);
  // Raw keys: no line input, no echo, Ctrl+C as a key instead of a signal.
  SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                 ENABLE_PROCESSED_INPUT));
  for (;;) {
    INPUT_RECORD rec{};
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &rec, 1, &n) || n == 0) break;
    if (rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown &&
        isQuitKey(rec.Event.KeyEvent.uChar.UnicodeChar)) {
      break;
    }
  }
  SetConsoleMode(in, saved);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int n = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(
      CommandLineToArgvW(GetCommandLineW(), &n),
      reinterpret_cast<decltype(&LocalFree)>(&LocalFree));
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) {
    std::wstring_view w = wide.get()[i];
    auto u8 = text::Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
    if (!u8) {
      // A lone surrogate: replaced, since the argument names nothing that
      // UTF-8 can carry.
      std::u16string fixed(w.begin(), w.end());
      for (size_t k = 0; k < fixed.size(); ++k) {
        const char16_t c = fixed[k];
        const bool high = c >= 0xd800 && c < 0xdc00, low = c >= 0xdc00 && c < 0xe000;
        if (high && k + 1 < fixed.size() && fixed[k + 1] >= 0xdc00 && fixed[k + 1] < 0xe000) {
          ++k;
        } else if (high || low) {
          fixed[k] = 0xfffd;
        }
      }
      u8 = text::Utf16ToUtf8(fixed);
    }
    args.push_back(u8.value_or(std::string()));
  }
  return args;
}

}  // namespace sealwick::console
