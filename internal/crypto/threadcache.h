// SPDX-License-Identifier: Apache-2.0
// Per-thread caches of OpenSSL contexts and prepared keys. A plain
// thread_local object is not usable for them on Windows: with the mingw-w64
// runtime its storage is freed before its destructor runs at thread exit, so
// freeing an OpenSSL context from there reads freed memory. ThreadCached
// keeps the object on the heap instead and leaves its end to AtThreadExit
// (thread_posix.cpp, thread_windows.cpp).
#pragma once

namespace sealwick::crypto {

// Runs fn(arg) when the calling thread ends, where the system allows it
// safely; on Windows the memory is left to the end of the process (the
// programs' threads are few and short of nothing).
void AtThreadExit(void (*fn)(void*), void* arg);

// This thread's T, made on first use.
template <class T>
T& ThreadCached() {
  thread_local T* value = nullptr;
  if (value == nullptr) {
    value = new T();
    AtThreadExit([](void* p) { delete static_cast<T*>(p); }, value);
  }
  return *value;
}

}  // namespace sealwick::crypto
