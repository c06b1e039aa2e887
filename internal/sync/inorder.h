// SPDX-License-Identifier: Apache-2.0
// Work on the items of a list with several in flight, results handed back
// on the calling thread in list order: a caller that prints one line per
// item prints exactly what doing the items one after another would print.
// Workers take items in list order and never run more than a window ahead
// of the result the caller is waiting for, so memory does not grow with the
// length of the list.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace sealwick::sync {

// Results a worker may run ahead of the caller, at the least.
inline constexpr size_t kMinWindow = 128;

// Calls work(i) for every i below count on up to `workers` threads and
// done(i, result) for each on the calling thread, in order of i. With one
// worker (or fewer than two items) everything runs on the calling thread.
template <class T>
void InOrder(size_t count, size_t workers, const std::function<T(size_t)>& work,
             const std::function<void(size_t, T&)>& done) {
  auto inTurn = [&] {
    for (size_t i = 0; i < count; ++i) {
      T result = work(i);
      done(i, result);
    }
  };
  workers = std::min(workers, count);
  if (workers <= 1) return inTurn();

  const size_t window = std::max(kMinWindow, 2 * workers);
  std::mutex mu;
  std::condition_variable settled, room;
  size_t next = 0, reported = 0;
  std::deque<std::optional<T>> results;  // of reported, reported + 1, ...

  auto worker = [&] {
    for (;;) {
      size_t index;
      {
        std::unique_lock lock(mu);
        room.wait(lock, [&] { return next >= count || next < reported + window; });
        if (next >= count) return;
        index = next++;
      }
      T result = work(index);
      std::lock_guard lock(mu);
      const size_t slot = index - reported;
      if (results.size() <= slot) results.resize(slot + 1);
      results[slot] = std::move(result);
      // Notified under the lock: the caller may return as soon as it sees
      // the last result.
      settled.notify_all();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer workers: slower, not wrong
    }
  }
  if (threads.empty()) return inTurn();

  std::unique_lock lock(mu);
  while (reported < count) {
    if (results.empty() || !results.front()) {
      settled.wait(lock);
      continue;
    }
    T result = std::move(*results.front());
    results.pop_front();
    const size_t index = reported++;
    room.notify_all();
    lock.unlock();
    done(index, result);
    lock.lock();
  }
  lock.unlock();
  for (std::thread& t : threads) t.join();
}

}  // namespace sealwick::sync
