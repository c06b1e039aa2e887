// SPDX-License-Identifier: Apache-2.0
// The system calls of the server: signals taken by one waiting thread, a
// listening address resolved, a client's address as text and a stalled
// connection cut. system_posix.cpp holds them.
#pragma once

#include <string>

#include "errors/errors.h"

struct sockaddr;

namespace sealwick::tsaserver {

// Blocks SIGINT, SIGTERM and SIGHUP in this thread and the threads it starts
// afterwards, and ignores SIGPIPE. Call before starting threads.
errors::Status BlockSignals();
enum class Signal { kStop, kReload };
Signal WaitForSignal();

// ADDR:PORT ("127.0.0.1:8318", "[::1]:8318", ":8318" for every address)
// as a socket address; storage must hold a sockaddr_storage.
struct Address {
  alignas(16) unsigned char Storage[128] = {};
  unsigned Length = 0;
  bool IPv6 = false;
};
errors::Result<Address> ResolveListen(const std::string& text);
std::string AddressText(const sockaddr* addr);

// Ends a connection whose client stalls: its reads and writes fail at once.
void CutConnection(int fd);

}  // namespace sealwick::tsaserver
