// SPDX-License-Identifier: Apache-2.0
#include <utility>
#include <vector>

#include "crypto/threadcache.h"

namespace sealwick::crypto {

namespace {
struct ExitList {
  std::vector<std::pair<void (*)(void*), void*>> items;
  ~ExitList() {
    for (auto it = items.rbegin(); it != items.rend(); ++it) it->first(it->second);
  }
};
}  // namespace

// The thread_local list is destroyed when its thread ends, running that thread's callbacks last
// registered first, so later objects go before those they may use.
void AtThreadExit(void (*fn)(void*), void* arg) {
  thread_local ExitList list;
  list.items.emplace_back(fn, arg);
}

}  // namespace sealwick::crypto
