// SPDX-License-Identifier: Apache-2.0
#include "tsa/system.h"
#include "tsa/tsa.h"

namespace sealwick::tsa {
namespace {

// Joins the wall clock and the kernel's view of its synchronisation behind one Clock, and gives
// names to the states.
class systemClock final : public Clock {
 public:
  text::Instant Now() const override { return text::Now(); }
  ClockState State() const override { return sys::KernelClockState(); }
};

}  // namespace

std::string_view ClockStateName(ClockState state) {
  switch (state) {
    case ClockState::kSynchronised:
      return "synchronised";
    case ClockState::kUnsynchronised:
      return "unsynchronised";
    case ClockState::kUnknown:
      // Leaves the switch for the final return, which also answers a value outside the
      // enumeration.
      break;
  }
  return "unknown";
}

std::shared_ptr<const Clock> SystemClock() {
  return std::make_shared<systemClock>();
}

}  // namespace sealwick::tsa
