// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <string>

#include "tsa/system.h"

namespace sealwick::tsa::sys {
namespace {

// Keeps the log file through Win32 handles, stored as integers in LogFile. OpenLog makes the
// handle, WriteAll and SyncData borrow it, and CloseLog ends it; paths go through wide first, and
// failures through lastError.
std::wstring wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

errors::Error lastError() {
  return errors::Plain("Windows error " + std::to_string(GetLastError()));
}

}  // namespace

// Windows says nothing dependable about its time service here.
ClockState KernelClockState() {
  // The service does not refuse on this state, so it signs here without AllowUnsyncedClock.
  return ClockState::kUnknown;
}

errors::Result<LogFile> OpenLog(const std::string& path) {
  // Append access without general write access makes each write land at the end of the file.
  // Others may read the log meanwhile, but not open it for writing or rename it.
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA, FILE_SHARE_READ,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errors::Fail(lastError());
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  LogFile f{reinterpret_cast<std::intptr_t>(h), static_cast<uint64_t>(size.QuadPart), true};
  if (size.QuadPart > 0) {
    OVERLAPPED at{};
    const uint64_t off = static_cast<uint64_t>(size.QuadPart) - 1;
    // The offset is passed in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(off);
    at.OffsetHigh = static_cast<DWORD>(off >> 32);
    char last = '\n';
    DWORD got = 0;
    if (ReadFile(h, &last, 1, &got, &at) && got == 1) f.EndsWithLineFeed = last == '\n';
  }
  return f;
}

errors::Status WriteAll(const LogFile& f, std::string_view data) {
  HANDLE h = reinterpret_cast<HANDLE>(f.Handle);
  while (!data.empty()) {
    DWORD wrote = 0;
    // WriteFile takes a 32-bit length, so a piece is at most 1 GiB and the cast cannot cut it
    // short.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(h, data.data(), chunk, &wrote, nullptr)) return errors::Fail(lastError());
    data.remove_prefix(wrote);
  }
  return {};
}

errors::Status SyncData(const LogFile& f) {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(f.Handle))) return errors::Fail(lastError());
  return {};
}

void CloseLog(const LogFile& f) {
  // -1 is both LogFile's default and INVALID_HANDLE_VALUE.
  if (f.Handle != -1) CloseHandle(reinterpret_cast<HANDLE>(f.Handle));
}

}  // namespace sealwick::tsa::sys
