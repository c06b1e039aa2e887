// SPDX-License-Identifier: Apache-2.0
#include "tui/spinner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sealwick::tui {
namespace {

TEST(SpinnerTest, CyclesThroughItsFramesOnItsTicks) {
  const std::vector<std::string> frames = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ ", "⣾ "};
  Spinner s;
  Cmd tick = s.Tick();
  std::vector<std::string> seen{s.Frame()};
  for (int i = 0; i < Spinner::kFrames; ++i) {
    ASSERT_EQ(tick.kind(), Cmd::Kind::kTimer);
    EXPECT_EQ(tick.Delay(), std::chrono::milliseconds(100));
    tick = s.Update(tick.Run());
    seen.push_back(s.Frame());
  }
  EXPECT_EQ(seen, frames);
}

TEST(SpinnerTest, IgnoresStaleAndForeignTicks) {
  Spinner s;
  Spinner other;
  const Msg first = s.Tick().Run();
  EXPECT_FALSE(other.Update(first));
  EXPECT_EQ(other.Frame(), "⣾ ");

  Cmd next = s.Update(first);
  EXPECT_TRUE(next);
  EXPECT_EQ(s.Frame(), "⣽ ");
  // A second chain started from the same state (a restart while a tick was
  // on its way) delivers a tick that is now stale.
  EXPECT_FALSE(s.Update(first));
  EXPECT_EQ(s.Frame(), "⣽ ");
  EXPECT_FALSE(s.Update(std::string("not a tick")));
}

TEST(SpinnerTest, RestartsAfterTheChainStopped) {
  Spinner s;
  (void)s.Update(s.Tick().Run());
  // The screen dropped the pending tick; Tick starts a new chain.
  Cmd again = s.Tick();
  EXPECT_TRUE(s.Update(again.Run()));
  EXPECT_EQ(s.Frame(), "⣻ ");
}

TEST(SpinnerTest, ViewUsesItsStyle) {
  Spinner s(Style().Foreground(Rgb(0x2D5B8E)));
  EXPECT_EQ(s.View(), "\x1b[38;2;45;91;142m⣾ \x1b[0m");
}

}  // namespace
}  // namespace sealwick::tui
