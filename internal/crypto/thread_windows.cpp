// SPDX-License-Identifier: Apache-2.0
#include "crypto/threadcache.h"

namespace sealwick::crypto {

// Nothing runs at thread exit here: neither a thread_local destructor (its
// storage is gone by then) nor a fiber-local callback (it would run for the
// main thread after OpenSSL's own clean-up at exit).
void AtThreadExit(void (*)(void*), void*) {}

}  // namespace sealwick::crypto
