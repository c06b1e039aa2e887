// SPDX-License-Identifier: Apache-2.0
// Messages and commands of the screen loop. A message is any value (a key,
// a window size, a result of background work); update functions look for the
// kinds they know with As<T>. A command is what an update asks the loop to do
// next: run work on a worker thread and deliver its one message, deliver a
// message after a delay, do several of those at once, or quit. Commands are
// plain values that can be looked into (Kind, Delay, Commands, Run), so tests
// of an update function check what it asked for without running a loop.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

namespace sealwick::tui {

using Msg = std::any;

// The message as a T, or nullptr when it is something else.
template <class T>
const T* As(const Msg& msg) {
  return std::any_cast<T>(&msg);
}

class Cmd {
 public:
  enum class Kind { kNone, kWork, kTimer, kBatch, kQuit };

  // No command.
  Cmd() = default;

  Kind kind() const { return kind_; }
  explicit operator bool() const { return kind_ != Kind::kNone; }

  // Work: runs the work here and now and returns its message. Timer: its
  // message, at once. Otherwise an empty message.
  Msg Run() const;
  // Timer: how long after it was issued the message is delivered.
  std::chrono::milliseconds Delay() const { return delay_; }
  // Batch: the commands it starts together.
  const std::vector<Cmd>& Commands() const { return batch_; }

 private:
  friend Cmd Background(std::function<Msg()> work);
  friend Cmd Tick(std::chrono::milliseconds delay, Msg msg);
  friend Cmd Batch(std::vector<Cmd> cmds);
  friend Cmd Quit();

  explicit Cmd(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::kNone;
  std::function<Msg()> work_;
  Msg msg_;
  std::chrono::milliseconds delay_{0};
  std::vector<Cmd> batch_;
};

// Runs work on a worker thread of its own; its result (unless empty) is
// delivered to update as one message. Work still running when the loop ends is
// abandoned and its message dropped.
Cmd Background(std::function<Msg()> work);

// Delivers msg after delay. Timers live in the loop itself, not in threads.
Cmd Tick(std::chrono::milliseconds delay, Msg msg);

// Starts every command at once: work of a batch runs concurrently. Empty
// commands are left out and nested batches flattened; a batch of one command
// is that command.
Cmd Batch(std::vector<Cmd> cmds);

// Ends the loop as soon as the update that returned it is done.
Cmd Quit();

}  // namespace sealwick::tui
