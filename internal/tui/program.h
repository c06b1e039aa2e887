// SPDX-License-Identifier: Apache-2.0
// The screen loop. A program is one state value (the model) with three
// functions: Init gives the first command, Update applies one message to the
// state and returns the next command, View renders the state as text. Update
// and View do no input or output, so a screen's tests call them directly with
// made-up messages; Run is the only place that touches the terminal.
//
// Run owns the state: only the loop's thread calls Update and View, one
// message at a time. Work started by a command runs on a worker thread and
// hands its one message to the loop through a thread-safe queue; timers are
// kept by the loop itself. After every group of messages the view is rendered
// and only the lines that changed are written (see render.h). When a worker's
// message arrives the next frame is painted in full, since work may have
// printed over the screen.
//
// Messages the loop produces: KeyMsg and PasteMsg (keys.h), WindowSizeMsg
// (first thing at start, when the size is known, and after every resize).
//
// The terminal is put back on every way out: Quit, an error, an exception
// from Init, Update or View (turned into an error value), the end of the
// terminal's input (an InputEndedError), and SIGINT, SIGTERM or SIGHUP (Run
// returns a SignalError; the caller decides whether to re-raise it). Keys such as Ctrl+C arrive as
// keys, since raw mode turns off the terminal's signal keys.
#pragma once

#include <unistd.h>

#include <concepts>
#include <functional>
#include <string>

#include "errors/errors.h"
#include "tui/command.h"
#include "tui/keys.h"
#include "tui/style.h"
#include "tui/terminal.h"

namespace sealwick::tui {

struct WindowSizeMsg {
  int columns = 0;
  int rows = 0;
};

// Run ended because the terminal's input ended (end of file, or the
// terminal went away): for a screen, the same as the user leaving.
class InputEndedError final : public errors::ErrorValue {
 public:
  std::string Error() const override { return "terminal input ended"; }
};

// Run ended because of this signal.
class SignalError final : public errors::ErrorValue {
 public:
  explicit SignalError(int signal) : signal_(signal) {}
  std::string Error() const override;
  int Signal() const { return signal_; }

 private:
  int signal_;
};

struct Options {
  int input = STDIN_FILENO;    // keys are read here
  int output = STDOUT_FILENO;  // frames are written here
  // Modes and size. nullptr: the POSIX terminal of input and output.
  Terminal* terminal = nullptr;
  // The colours every frame is written with (see AdaptColors).
  ColorProfile colors = ColorProfile::TrueColor;
};

template <class M>
concept Model = std::copy_constructible<M> && requires(M& m, const M& cm, const Msg& msg) {
  { cm.Init() } -> std::convertible_to<Cmd>;
  { m.Update(msg) } -> std::convertible_to<Cmd>;
  { cm.View() } -> std::convertible_to<std::string>;
};

namespace detail {
struct Hooks {
  std::function<Cmd()> init;
  std::function<Cmd(const Msg&)> update;
  std::function<std::string()> view;
};
errors::Status RunLoop(const Hooks& hooks, const Options& options);
}  // namespace detail

// Runs the loop until a Quit command, an error or a signal; returns the final
// state. Only one Run at a time per process (signal handlers are global).
template <Model M>
errors::Result<M> Run(M model, const Options& options = {}) {
  detail::Hooks hooks{[&] { return Cmd(model.Init()); },
                      [&](const Msg& msg) { return Cmd(model.Update(msg)); },
                      [&] { return std::string(model.View()); }};
  if (auto st = detail::RunLoop(hooks, options); !st) return errors::Fail(st.error());
  return model;
}

}  // namespace sealwick::tui
