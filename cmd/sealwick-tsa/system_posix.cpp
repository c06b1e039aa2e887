// SPDX-License-Identifier: Apache-2.0
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>

#include "system.h"

namespace sealwick::tsaserver {
namespace {

// Puts POSIX signal and socket calls behind the server's own types. BlockSignals and WaitForSignal
// share the set built here, because sigwait can only reliably take signals that are already
// blocked; the blocking therefore comes first. ResolveListen turns listen text into a socket
// address, AddressText turns an address into numeric text, and neither keeps state between calls.
sigset_t handled() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

errors::Status BlockSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set = handled();
  if (int err = pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0)
    return errors::Fail(errors::Wrap(errors::FromErrno(err), "cannot block signals"));
  return {};
}

Signal WaitForSignal() {
  sigset_t set = handled();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) return sig == SIGHUP ? Signal::kReload : Signal::kStop;
  }
}

errors::Result<Address> ResolveListen(const std::string& text) {
  // The last colon splits, so "[::1]:8318" gives host "[::1]" and port "8318"; the brackets then
  // go, as getaddrinfo wants the bare address.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return errors::Fail(errors::Plain("listen address " + text + " is not ADDR:PORT"));
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With a null host AI_PASSIVE yields the wildcard address, and AI_NUMERICSERV refuses service
  // names such as "http".
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int err = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
      err != 0 || found == nullptr)
    return errors::Fail(errors::Plain("listen address " + text + ": " + gai_strerror(err)));
  Address a;
  // Only the first address found is used, even when a name resolves to several.
  std::memcpy(a.Storage, found->ai_addr, found->ai_addrlen);
  a.Length = static_cast<unsigned>(found->ai_addrlen);
  a.IPv6 = found->ai_family == AF_INET6;
  freeaddrinfo(found);
  return a;
}

std::string AddressText(const sockaddr* addr) {
  if (addr == nullptr) return {};
  char host[NI_MAXHOST] = {};
  const socklen_t len = addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  // NI_NUMERICHOST avoids a reverse DNS lookup.
  if (getnameinfo(addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return host;
}

void CutConnection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace sealwick::tsaserver
