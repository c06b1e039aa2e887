// SPDX-License-Identifier: Apache-2.0
#include "tui/spinner.h"

#include <atomic>

namespace sealwick::tui {

namespace {
constexpr const char* kFrameText[Spinner::kFrames] = {"⣾ ", "⣽ ", "⣻ ", "⢿ ",
                                                      "⡿ ", "⣟ ", "⣯ ", "⣷ "};
std::atomic<int> g_nextId{1};
}  // namespace

Spinner::Spinner(Style style) : style_(std::move(style)), id_(g_nextId++) {}

Cmd Spinner::Tick() const {
  // Qualified because plain Tick would name this member function instead of the command factory.
  return tui::Tick(kInterval, SpinnerTickMsg{id_, tag_});
}

Cmd Spinner::Update(const Msg& msg) {
  const auto* tick = As<SpinnerTickMsg>(msg);
  if (tick == nullptr || tick->id != id_ || tick->tag != tag_) return {};
  frame_ = (frame_ + 1) % kFrames;
  // Must come before Tick, which stamps the message with the current tag; in the other order
  // Update would refuse the next tick and the animation would stop.
  ++tag_;
  return Tick();
}

std::string Spinner::Frame() const {
  return kFrameText[frame_];
}

}  // namespace sealwick::tui
