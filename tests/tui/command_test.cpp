// SPDX-License-Identifier: Apache-2.0
#include "tui/command.h"

#include <gtest/gtest.h>

#include <string>

namespace sealwick::tui {
namespace {

using namespace std::chrono_literals;

// Checks commands on their own, without a loop to run them. Background work and timers both hand
// over their message through Run, and the kind tells them apart.
TEST(CmdTest, KindsAndTheirContents) {
  EXPECT_FALSE(Cmd());
  EXPECT_EQ(Quit().kind(), Cmd::Kind::kQuit);

  Cmd work = Background([] { return Msg(std::string("done")); });
  ASSERT_EQ(work.kind(), Cmd::Kind::kWork);
  EXPECT_EQ(*As<std::string>(work.Run()), "done");
  EXPECT_FALSE(Background(nullptr));

  Cmd timer = Tick(150ms, 42);
  ASSERT_EQ(timer.kind(), Cmd::Kind::kTimer);
  EXPECT_EQ(timer.Delay(), 150ms);
  EXPECT_EQ(*As<int>(timer.Run()), 42);
  // Asking for a type other than the stored one gives null, so callers can try message types in
  // turn.
  EXPECT_EQ(As<std::string>(timer.Run()), nullptr);
}

TEST(CmdTest, BatchFlattensAndDropsEmptyCommands) {
  EXPECT_FALSE(Batch({}));
  EXPECT_FALSE(Batch({Cmd(), Cmd()}));
  // A single command left after the empty ones are dropped comes back as itself, not as a batch of
  // one.
  EXPECT_EQ(Batch({Cmd(), Quit()}).kind(), Cmd::Kind::kQuit);

  // The inner batch is spliced in at its place: 1, then 2 and 3, then the quit make four commands
  // in written order.
  Cmd b = Batch({Tick(1ms, 1), Batch({Tick(2ms, 2), Cmd(), Tick(3ms, 3)}), Quit()});
  ASSERT_EQ(b.kind(), Cmd::Kind::kBatch);
  ASSERT_EQ(b.Commands().size(), 4u);
  EXPECT_EQ(*As<int>(b.Commands()[0].Run()), 1);
  EXPECT_EQ(*As<int>(b.Commands()[1].Run()), 2);
  EXPECT_EQ(*As<int>(b.Commands()[2].Run()), 3);
  EXPECT_EQ(b.Commands()[3].kind(), Cmd::Kind::kQuit);
}

}  // namespace
}  // namespace sealwick::tui
