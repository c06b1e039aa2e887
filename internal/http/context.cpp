// SPDX-License-Identifier: Apache-2.0
// Context state is immutable apart from the cancellation flag, so readers on
// other threads need no lock: they walk the parent chain and read atomics.
#include "http/context.h"

namespace sealwick::http {

const errors::Error& ErrCanceled() {
  static const errors::Error err = errors::Plain("context canceled");
  return err;
}

const errors::Error& ErrDeadlineExceeded() {
  static const errors::Error err = errors::Plain("context deadline exceeded");
  return err;
}

Context::Context() : state_(std::make_shared<const State>()) {}

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = deadline;
  if (state_->deadline && *state_->deadline < deadline) child->deadline = state_->deadline;
  return Context(std::move(child));
}

Context Context::WithTimeout(std::chrono::nanoseconds timeout) const {
  // A time-out too long to add to the clock (a configured 10^14 ms, say)
  // means no deadline of its own, not an overflow into the past.
  const Clock::time_point now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now);
  if (timeout >= room) return WithDeadline(Clock::time_point::max());
  return WithDeadline(now + std::chrono::duration_cast<Clock::duration>(timeout));
}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = state_->deadline;
  return Context(std::move(child));
}

void Context::Cancel() const {
  state_->cancelled.store(true, std::memory_order_release);
}

std::optional<Clock::time_point> Context::Deadline() const {
  return state_->deadline;
}

errors::Error Context::Err() const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->cancelled.load(std::memory_order_acquire)) return ErrCanceled();
  }
  // The own deadline is never later than an ancestor's, so one check covers the chain.
  if (state_->deadline && Clock::now() >= *state_->deadline) return ErrDeadlineExceeded();
  return nullptr;
}

}  // namespace sealwick::http
