// SPDX-License-Identifier: Apache-2.0
#include "signals.h"

#include <pthread.h>
#include <signal.h>

namespace sealwick::testnet {
namespace {

// Both functions use this one set, so the signals blocked before the threads start are the same
// ones that sigwait later takes.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

errors::Status BlockStopSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set = stopSignals();
  if (int err = pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0)
    return errors::Fail(errors::Wrap(errors::FromErrno(err), "cannot block SIGINT and SIGTERM"));
  return {};
}

std::string WaitForStopSignal() {
  sigset_t set = stopSignals();
  for (;;) {
    int sig = 0;
    // A failed sigwait is tried again; with two signals in the set, anything but SIGINT is
    // SIGTERM.
    if (sigwait(&set, &sig) == 0) return sig == SIGINT ? "SIGINT" : "SIGTERM";
  }
}

}  // namespace sealwick::testnet
