// SPDX-License-Identifier: Apache-2.0
// A spinner: eight braille frames (⣾ ⣽ ⣻ ⢿ ⡿ ⣟ ⣯ ⣷, each followed by one
// space), one every 100 ms, drawn in its style. It animates itself through
// timer messages: Tick starts a chain of ticks, and each tick that Update
// accepts advances the frame and asks for the next one. A screen stops the
// spinner by not passing its ticks on, and starts it again with Tick.
//
// Every tick names its spinner and the chain it belongs to. Update accepts a
// tick only when both match, then moves to a new chain, so ticks meant for
// another spinner, or left over from a chain that a restart replaced, are
// ignored instead of making the animation run twice as fast.
#pragma once

#include <chrono>
#include <string>

#include "tui/command.h"
#include "tui/style.h"

namespace sealwick::tui {

struct SpinnerTickMsg {
  int id = 0;
  int tag = 0;
};

class Spinner {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};
  static constexpr int kFrames = 8;

  explicit Spinner(Style style = {});

  // The timer that delivers the next tick of the current chain.
  Cmd Tick() const;
  // For its own current tick: the next frame and the following tick.
  // Anything else: nothing.
  Cmd Update(const Msg& msg);

  // The current frame, unstyled.
  std::string Frame() const;
  std::string View() const { return style_.Render(Frame()); }

 private:
  Style style_;
  int id_;
  int tag_ = 0;
  int frame_ = 0;
};

}  // namespace sealwick::tui
