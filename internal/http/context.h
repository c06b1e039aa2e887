// SPDX-License-Identifier: Apache-2.0
// A request context: a deadline and a cancellation flag that travel with a
// piece of work across threads. Copies share one state; a derived context
// may only shorten its parent's deadline and is cancelled whenever its
// parent is, so a caller can bound a whole exchange while the exchange
// bounds its own steps more tightly. Transfers poll Done() while they run,
// which is what makes cancelling abort a request promptly.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "errors/errors.h"

namespace sealwick::http {

using Clock = std::chrono::steady_clock;

// The error of a context that was cancelled ("context canceled") and of one
// whose deadline passed ("context deadline exceeded"); one value each, so
// callers can recognise them with errors::Is.
const errors::Error& ErrCanceled();
const errors::Error& ErrDeadlineExceeded();

class Context {
 public:
  // A context that never ends on its own and has no deadline.
  Context();

  // A child whose deadline is the earlier of the parent's and the given one.
  [[nodiscard]] Context WithDeadline(Clock::time_point deadline) const;
  [[nodiscard]] Context WithTimeout(std::chrono::nanoseconds timeout) const;
  // A child that can be cancelled on its own.
  [[nodiscard]] Context WithCancel() const;

  // Cancels this context and every context derived from it. Safe from any
  // thread, any number of times.
  void Cancel() const;

  std::optional<Clock::time_point> Deadline() const;
  bool Done() const { return Err() != nullptr; }
  // nullptr while the context is live; otherwise why it ended.
  errors::Error Err() const;

 private:
  struct State {
    std::shared_ptr<const State> parent;
    std::optional<Clock::time_point> deadline;
    mutable std::atomic<bool> cancelled{false};
  };
  explicit Context(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  std::shared_ptr<const State> state_;
};

}  // namespace sealwick::http
