// SPDX-License-Identifier: Apache-2.0
// The workers that carry a run's requests to the authorities: the bound on
// requests in flight per authority, the order in which queued requests
// start, and the threads a run starts, seen through the pool itself with
// jobs that hold their place until the test lets them go.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <vector>

#include "timestamp/timestamp.h"

namespace sealwick::timestamp {
namespace {

// Jobs that record when they start and then wait until released.
class Gate {
 public:
  Pool::Job Job(int id) {
    return [this, id] {
      std::unique_lock lock(mu_);
      started_.push_back(id);
      running_.insert(id);
      peak_ = std::max(peak_, running_.size());
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_.contains(id); });
      running_.erase(id);
      ++finished_;
      changed_.notify_all();
    };
  }

  // Waits until n jobs have started; returns the ones running then.
  std::set<int> WaitStarted(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return started_.size() >= n; });
    return running_;
  }
  void WaitFinished(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return finished_ >= n; });
  }
  void Release(int id) {
    std::lock_guard lock(mu_);
    released_.insert(id);
    changed_.notify_all();
  }
  std::vector<int> Started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  size_t Peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<int> started_;
  std::set<int> running_, released_;
  size_t peak_ = 0;
  size_t finished_ = 0;
};

// Twenty requests to one authority: the first eight start, the rest wait;
// each place given back goes to the request that came next, so they start
// in the order they came, never more than eight at once, on eight threads.
TEST(PoolTest, AtMostEightInFlightPerAuthorityInArrivalOrder) {
  constexpr int kJobs = 20;
  Gate gate;
  {
    Pool pool;
    for (int i = 0; i < kJobs; ++i) pool.Submit("https://tsa.example/a", gate.Job(i));
    std::set<int> running = gate.WaitStarted(kRequestsPerAuthority);
    EXPECT_EQ(running.size(), kRequestsPerAuthority);
    for (int next = static_cast<int>(kRequestsPerAuthority); next < kJobs; ++next) {
      // Free the oldest place; the next request in line takes it.
      gate.Release(*running.begin());
      running = gate.WaitStarted(static_cast<size_t>(next) + 1);
      EXPECT_TRUE(running.contains(next)) << next;
      EXPECT_LE(running.size(), kRequestsPerAuthority);
    }
    for (int i = 0; i < kJobs; ++i) gate.Release(i);
    gate.WaitFinished(kJobs);
    EXPECT_EQ(pool.ThreadsStarted(), kRequestsPerAuthority);
  }
  // The first eight are taken in order and then run side by side, so their
  // bodies may begin in any order; each later one waits for a place.
  std::vector<int> started = gate.Started();
  std::vector<int> inOrder(kJobs);
  std::iota(inOrder.begin(), inOrder.end(), 0);
  std::sort(started.begin(), started.begin() + kRequestsPerAuthority);
  EXPECT_EQ(started, inOrder);
  EXPECT_EQ(gate.Peak(), kRequestsPerAuthority);
}

// Each authority has its own bound: one whose places are all taken does not
// hold up another.
TEST(PoolTest, AuthoritiesDoNotShareTheirPlaces) {
  Gate gate;
  Pool pool;
  for (int i = 0; i < 9; ++i) pool.Submit("https://tsa.example/a", gate.Job(i));
  gate.WaitStarted(kRequestsPerAuthority);
  pool.Submit("https://tsa.example/b", gate.Job(100));
  const std::set<int> running = gate.WaitStarted(kRequestsPerAuthority + 1);
  EXPECT_TRUE(running.contains(100));
  EXPECT_FALSE(running.contains(8));  // still waiting for a place at a
  for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 100}) gate.Release(id);
  gate.WaitFinished(10);
  EXPECT_EQ(pool.ThreadsStarted(), kRequestsPerAuthority + 1);
}

// A run of many files starts threads per authority, not per request: a
// thousand requests, one after another and in bursts, stay on at most the
// bound's number of threads; a smaller bound is kept as well.
TEST(PoolTest, ThreadsAreStartedPerAuthorityNotPerRequest) {
  for (size_t bound : {size_t{1}, size_t{3}, kRequestsPerAuthority}) {
    SCOPED_TRACE(bound);
    Gate gate;
    Pool pool({}, bound);
    int id = 0;
    for (int burst = 0; burst < 100; ++burst) {
      const int first = id;
      for (int k = 0; k < 10; ++k) pool.Submit("https://tsa.example/a", gate.Job(id++));
      gate.WaitStarted(static_cast<size_t>(first) + bound);
      for (int k = first; k < id; ++k) gate.Release(k);
      gate.WaitFinished(static_cast<size_t>(id));
    }
    EXPECT_LE(pool.ThreadsStarted(), bound);
    EXPECT_EQ(gate.Peak(), bound);
  }
}

// What is still queued when the pool goes is run before its workers end.
TEST(PoolTest, QueuedRequestsRunBeforeThePoolGoes) {
  std::mutex mu;
  int done = 0;
  {
    Pool pool({}, 2);
    for (int i = 0; i < 50; ++i)
      pool.Submit("https://tsa.example/a", [&] {
        std::lock_guard lock(mu);
        ++done;
      });
  }
  EXPECT_EQ(done, 50);
}

}  // namespace
}  // namespace sealwick::timestamp
