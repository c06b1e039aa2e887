// SPDX-License-Identifier: Apache-2.0
// The HTTP side of `serve`: libmicrohttpd daemons (one per listening
// address, each with a thread per core on epoll) that hand every request to
// the service, with the body capped, a deadline on each request's headers
// and body, a cap on connections, and a drain on stop.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tsa/tsa.h"

namespace sealwick::tsaserver {

struct ServerOptions {
  std::vector<std::string> Listen;
  std::string TLSCertPEM, TLSKeyPEM;  // both empty: plain HTTP
  unsigned Threads = 0;               // 0: one per core
  unsigned MaxConnections = 1024;
  std::chrono::seconds Timeout{10};
};

class Server {
 public:
  static errors::Result<std::unique_ptr<Server>> Start(tsa::Service& service,
                                                       const ServerOptions& options);
  ~Server();
  // Stops accepting, lets the requests under way finish (up to the
  // timeout), then closes every connection.
  void Drain();
  // "http://127.0.0.1:8318" and so on, as bound.
  std::vector<std::string> URLs() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sealwick::tsaserver
