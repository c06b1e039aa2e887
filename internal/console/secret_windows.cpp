// SPDX-License-Identifier: Apache-2.0
// The console through CONIN$ and CONOUT$, echo turned off on the input.
#include <windows.h>

#include <string>

#include "console/secret.h"
#include "text/utf16.h"

namespace sealwick::console {

// Asks for a passphrase on the console devices, opened by name so that redirected standard handles
// do not matter. ReadSecretLine saves the input mode, turns echo off, prompts, and gathers UTF-16
// units up to the line feed; only after the mode is back does it convert them to UTF-8.
// HasTerminal probes with the same open of the input.
bool HasTerminal() {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  CloseHandle(in);
  return true;
}

errors::Status ReadSecretLine(std::string_view prompt, std::string* out) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return errors::Fail(errors::New("no console"));
  // Failing to open the output is not fatal: the prompt is skipped and the line is still read.
  HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD saved = 0;
  const bool console = GetConsoleMode(in, &saved) != 0;
  if (console)
    SetConsoleMode(in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  if (con != INVALID_HANDLE_VALUE) {
    auto wide = text::Utf8ToUtf16(prompt);
    DWORD written = 0;
    if (wide) WriteConsoleW(con, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
  }
  std::u16string line;
  errors::Status st;
  // One read returns at most 64 units, so a long line takes several: 100 characters plus CR LF
  // arrive as 64 and then 38.
  for (;;) {
    wchar_t buf[64];
    DWORD n = 0;
    if (!ReadConsoleW(in, buf, 64, &n, nullptr)) {
      st = errors::Fail(errors::New("cannot read the console"));
      break;
    }
    if (n == 0) break;
    bool done = false;
    for (DWORD i = 0; i < n; ++i) {
      if (buf[i] == L'\n') {
        done = true;
        break;
      }
      if (buf[i] != L'\r') line.push_back(static_cast<char16_t>(buf[i]));
    }
    // Wiped before the exit test, so the last chunk is cleared too.
    SecureZeroMemory(buf, sizeof buf);
    if (done) break;
  }
  if (console) SetConsoleMode(in, saved);
  if (con != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    // With echo off the user's Enter moves no cursor, so the line break is written here.
    WriteConsoleW(con, L"\r\n", 2, &written, nullptr);
    CloseHandle(con);
  }
  CloseHandle(in);
  if (st) {
    // Converted as a whole, because a surrogate pair may be split between two reads. *out is
    // assigned only on success.
    auto utf8 = text::Utf16ToUtf8(line);
    if (!utf8)
      st = errors::Fail(errors::New("the passphrase is not valid text"));
    else
      *out = std::move(*utf8);
  }
  SecureZeroMemory(line.data(), line.size() * sizeof(char16_t));
  return st;
}

// Windows writes no core file of its own; crash dumps are what the user's
// error reporting settings collect.
void KeepOutOfCoreFiles() {}

}  // namespace sealwick::console
