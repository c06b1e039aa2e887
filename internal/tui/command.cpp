// SPDX-License-Identifier: Apache-2.0
// Building and inspecting commands; the loop in program.cpp carries them out.
#include "tui/command.h"

#include <utility>

namespace sealwick::tui {

// Builds commands as plain values and runs the work or hands over the message of a single one.
// Batch passes its input through flatten, so a batch holds neither empty commands nor other
// batches.
Msg Cmd::Run() const {
  switch (kind_) {
    case Kind::kWork:
      return work_();
    case Kind::kTimer:
      return msg_;
    default:
      return {};
  }
}

Cmd Background(std::function<Msg()> work) {
  if (!work) return {};
  Cmd c(Cmd::Kind::kWork);
  c.work_ = std::move(work);
  return c;
}

Cmd Tick(std::chrono::milliseconds delay, Msg msg) {
  Cmd c(Cmd::Kind::kTimer);
  c.delay_ = delay;
  c.msg_ = std::move(msg);
  return c;
}

namespace {
void flatten(std::vector<Cmd>& into, Cmd&& cmd) {
  if (!cmd) return;
  if (cmd.kind() != Cmd::Kind::kBatch) {
    into.push_back(std::move(cmd));
    return;
  }
  // Commands() is const, so each child is copied before it is moved on.
  for (const Cmd& c : cmd.Commands()) flatten(into, Cmd(c));
}
}  // namespace

Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> flat;
  for (Cmd& c : cmds) flatten(flat, std::move(c));
  if (flat.empty()) return {};
  // From here on a batch has at least two commands.
  if (flat.size() == 1) return std::move(flat.front());
  Cmd c(Cmd::Kind::kBatch);
  c.batch_ = std::move(flat);
  return c;
}

Cmd Quit() {
  return Cmd(Cmd::Kind::kQuit);
}

}  // namespace sealwick::tui
