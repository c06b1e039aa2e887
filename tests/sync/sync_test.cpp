// SPDX-License-Identifier: Apache-2.0
#include "sync/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace sealwick::sync {
namespace {

// Many short-lived latches, each opened by other threads and dropped by its
// waiter at once: the pattern of one request to several authorities per
// file, which hung with the standard latch on Windows.
TEST(LatchTest, OpensForEveryWaiterAndMayGoAtOnce) {
  for (int round = 0; round < 2000; ++round) {
    auto latch = std::make_unique<Latch>(3);
    Latch* shared = latch.get();
    std::atomic<int> counted{0};
    std::vector<std::thread> counters;
    for (int i = 0; i < 3; ++i) {
      counters.emplace_back([shared, &counted] {
        ++counted;
        shared->CountDown();
      });
    }
    latch->Wait();
    // Open only once every count is in, and dropped at once while the
    // counters may still be inside CountDown (ASan and TSan see a touch
    // after that).
    const int seen = counted.load();
    latch.reset();
    for (auto& t : counters) t.join();
    ASSERT_EQ(seen, 3) << "round " << round;
  }
}

TEST(SemaphoreTest, HoldersNeverExceedTheCount) {
  Semaphore slots(3);
  std::atomic<int> holding{0};
  std::atomic<int> most{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      for (int k = 0; k < 500; ++k) {
        slots.Acquire();
        const int now = ++holding;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --holding;
        slots.Release();
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
}

}  // namespace
}  // namespace sealwick::sync
