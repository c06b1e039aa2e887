// SPDX-License-Identifier: Apache-2.0
// The operating-system calls of the authority: the kernel's clock state and
// the audit log's file, appended to and synced. system_posix.cpp and
// system_windows.cpp hold them; not part of the package's interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "tsa/tsa.h"

namespace sealwick::tsa::sys {

ClockState KernelClockState();

// An append-only file created owner-only; its size at opening.
struct LogFile {
  std::intptr_t Handle = -1;
  uint64_t Size = 0;
  bool EndsWithLineFeed = true;
};
errors::Result<LogFile> OpenLog(const std::string& path);
errors::Status WriteAll(const LogFile& f, std::string_view data);
errors::Status SyncData(const LogFile& f);
void CloseLog(const LogFile& f);

}  // namespace sealwick::tsa::sys
