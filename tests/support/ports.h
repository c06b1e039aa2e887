// SPDX-License-Identifier: Apache-2.0
// A loopback port that refuses connections, for "connection refused" cases.
// The port is held by a socket that is bound and never listens, so nothing
// else can take it while the test runs; a port freed by a server that just
// stopped could be handed to another test's server at once.
#pragma once

namespace sealwick::testing {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace sealwick::testing
