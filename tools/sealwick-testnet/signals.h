// SPDX-License-Identifier: Apache-2.0
// Stopping a long-running command cleanly: SIGINT and SIGTERM are blocked in
// every thread and taken by one waiting thread, so no handler runs at a
// random point of a server thread. The POSIX calls of the tool are here.
#pragma once

#include <string>

#include "errors/errors.h"

namespace sealwick::testnet {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards, and ignores SIGPIPE (a client that hangs up must not
// end the server). Call before starting threads.
errors::Status BlockStopSignals();

// Waits for SIGINT or SIGTERM; returns its name.
std::string WaitForStopSignal();

}  // namespace sealwick::testnet
