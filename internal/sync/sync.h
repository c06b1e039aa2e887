// SPDX-License-Identifier: Apache-2.0
// A latch and a counting semaphore on a mutex and a condition variable. The
// standard ones wait through std::atomic's wait, which the mingw-w64 build
// of libstdc++ 12 emulates with a shared waiter pool that can miss a wake-up:
// a signing run under Windows then waited for ever on timestamps that had
// all arrived.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace sealwick::sync {

// Opens once it has been counted down `count` times.
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : left_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void CountDown() {
    std::lock_guard lock(mu_);
    // Notified under the lock: the waiter may destroy the latch as soon as
    // it sees zero.
    if (--left_ == 0) opened_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    opened_.wait(lock, [&] { return left_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  std::ptrdiff_t left_;
};

// At most `count` holders at a time.
class Semaphore {
 public:
  explicit Semaphore(std::ptrdiff_t count) : free_(count) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Acquire() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  std::ptrdiff_t free_;
};

}  // namespace sealwick::sync
