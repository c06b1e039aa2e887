// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <unistd.h>

#include "tsa/system.h"

namespace sealwick::tsa::sys {

// Answers the clock question through adjtimex and keeps the log file through plain descriptors.
// OpenLog hands out a LogFile that the other calls borrow until CloseLog. Data handed to WriteAll
// is only durable after SyncData succeeds.
ClockState KernelClockState() {
  struct timex tx {};
  // tx is all zero, so its modes field asks for no change and the call only reads.
  const int state = adjtimex(&tx);
  if (state == -1) return ClockState::kUnknown;
  if (state == TIME_ERROR || (tx.status & STA_UNSYNC) != 0) return ClockState::kUnsynchronised;
  return ClockState::kSynchronised;
}

errors::Result<LogFile> OpenLog(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errors::Fail(errors::FromErrno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so it is saved first.
    const int err = errno;
    ::close(fd);
    return errors::Fail(errors::FromErrno(err));
  }
  LogFile f{fd, static_cast<uint64_t>(st.st_size), true};
  if (st.st_size > 0) {
    char last = '\n';
    // pread leaves the file offset alone. If it fails, EndsWithLineFeed stays true.
    if (::pread(fd, &last, 1, st.st_size - 1) == 1) f.EndsWithLineFeed = last == '\n';
  }
  return f;
}

errors::Status WriteAll(const LogFile& f, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(f.Handle), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(errors::FromErrno(errno));
    }
    // write may take only part: 60 of 100 bytes leaves 40 for the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

errors::Status SyncData(const LogFile& f) {
  if (::fdatasync(static_cast<int>(f.Handle)) != 0) return errors::Fail(errors::FromErrno(errno));
  return {};
}

void CloseLog(const LogFile& f) {
  if (f.Handle >= 0) ::close(static_cast<int>(f.Handle));
}

}  // namespace sealwick::tsa::sys
