// SPDX-License-Identifier: Apache-2.0
// The loop itself. One thread waits on the event source (terminal input,
// signals, wake-ups of the message queue) with a time-out that ends at the
// next timer or at the end of the wait for a lone Esc, and then hands every
// message that became available to Update, in that order: signals' sizes,
// keys, due timers, workers' messages.
//
// The queue outlives the loop when workers are still running: each worker
// holds a share of it, and after the loop has ended it drops what they send.
#include "tui/program.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tui/render.h"

namespace sealwick::tui {

namespace {

using Clock = std::chrono::steady_clock;

// A worker's exception, carried to the loop thread.
struct WorkFailed {
  std::string what;
};

class Queue {
 public:
  explicit Queue(EventSource& events) : events_(&events) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Any thread. The wake-up happens under the lock, so none reaches the
  // event source once Close has returned.
  void Push(Msg msg) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    msgs_.push_back(std::move(msg));
    events_->Wake();
  }

  // The loop's thread.
  std::deque<Msg> Drain() {
    std::lock_guard lock(mu_);
    return std::exchange(msgs_, {});
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    msgs_.clear();
  }

 private:
  EventSource* events_;
  std::mutex mu_;
  std::deque<Msg> msgs_;
  bool closed_ = false;
};

struct Timer {
  Clock::time_point due;
  uint64_t seq;  // first issued, first delivered
  Msg msg;
};

bool later(const Timer& a, const Timer& b) {
  return a.due != b.due ? a.due > b.due : a.seq > b.seq;
}

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

class Loop {
 public:
  Loop(const detail::Hooks& hooks, const Options& options, Terminal& term,
       std::shared_ptr<Queue> queue, EventSource& events)
      : hooks_(hooks),
        out_(options.output),
        colors_(options.colors),
        term_(term),
        queue_(std::move(queue)),
        events_(events) {}

  errors::Status Run() {
    std::vector<Msg> msgs;
    if (auto size = term_.WindowSize()) {
      renderer_.SetHeight(size->rows);
      msgs.emplace_back(WindowSizeMsg{size->columns, size->rows});
    }
    dispatch(hooks_.init());
    for (;;) {
      if (quit_) return {};
      for (Msg& m : msgs) {
        dispatch(hooks_.update(m));
        if (quit_) return {};
      }
      if (auto st = WriteAll(out_, renderer_.Render(AdaptColors(hooks_.view(), colors_))); !st)
        return st;
      msgs.clear();
      while (msgs.empty()) {
        if (auto st = wait(msgs); !st) return st;
      }
    }
  }

 private:
  void dispatch(const Cmd& cmd) {
    switch (cmd.kind()) {
      case Cmd::Kind::kNone:
        return;
      case Cmd::Kind::kQuit:
        quit_ = true;
        return;
      case Cmd::Kind::kTimer:
        timers_.push_back({Clock::now() + cmd.Delay(), timerSeq_++, cmd.Run()});
        std::push_heap(timers_.begin(), timers_.end(), later);
        return;
      case Cmd::Kind::kBatch:
        for (const Cmd& c : cmd.Commands()) dispatch(c);
        return;
      case Cmd::Kind::kWork:
        std::thread([queue = queue_, cmd] {
          Msg msg;
          try {
            msg = cmd.Run();
          } catch (...) {
            msg = WorkFailed{describe(std::current_exception())};
          }
          if (msg.has_value()) queue->Push(std::move(msg));
        }).detach();
        return;
    }
  }

  int timeoutMs(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    if (!timers_.empty()) next = timers_.front().due;
    if (decoder_.Pending()) next = next ? std::min(*next, escDue_) : escDue_;
    if (!next) return -1;
    if (*next <= now) return 0;
    // Rounded up, so that waking early can't spin.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 60'000));
  }

  // Waits for the next events and appends their messages.
  errors::Status wait(std::vector<Msg>& msgs) {
    auto ev = events_.Wait(timeoutMs(Clock::now()));
    if (!ev) return errors::Fail(ev.error());
    const auto now = Clock::now();

    if (ev->signal) return errors::Fail(std::make_shared<SignalError>(*ev->signal));
    if (ev->resized) {
      if (auto size = term_.WindowSize()) {
        renderer_.SetHeight(size->rows);
        msgs.emplace_back(WindowSizeMsg{size->columns, size->rows});
      }
    }

    if (ev->inputEnded) return errors::Fail(std::make_shared<InputEndedError>());
    const bool readInput = !ev->input.empty();
    if (readInput) {
      for (Msg& m : decoder_.Feed(ev->input)) msgs.push_back(std::move(m));
      escDue_ = now + kEscapeWait;
    }
    if (!readInput && decoder_.Pending() && now >= escDue_) {
      for (Msg& m : decoder_.Flush()) msgs.push_back(std::move(m));
    }

    while (!timers_.empty() && timers_.front().due <= now) {
      std::pop_heap(timers_.begin(), timers_.end(), later);
      msgs.push_back(std::move(timers_.back().msg));
      timers_.pop_back();
    }

    if (ev->woken) {
      for (Msg& m : queue_->Drain()) {
        if (const auto* failed = As<WorkFailed>(m)) {
          return errors::Fail(errors::New("background work failed: " + failed->what));
        }
        msgs.push_back(std::move(m));
        renderer_.Repaint();
      }
    }
    return {};
  }

  const detail::Hooks& hooks_;
  int out_;
  ColorProfile colors_;
  Terminal& term_;
  std::shared_ptr<Queue> queue_;
  EventSource& events_;
  Renderer renderer_;
  KeyDecoder decoder_;
  Clock::time_point escDue_{};
  std::vector<Timer> timers_;
  uint64_t timerSeq_ = 0;
  bool quit_ = false;
};

std::atomic<bool> g_running{false};

}  // namespace

namespace detail {

errors::Status RunLoop(const Hooks& hooks, const Options& options) {
  if (g_running.exchange(true)) return errors::Fail(errors::New("a screen is running already"));
  struct Release {
    ~Release() { g_running = false; }
  } release;

  auto events = EventSource::Open(options.input);
  if (!events) return errors::Fail(events.error());
  auto queue = std::make_shared<Queue>(**events);

  std::unique_ptr<Terminal> own;
  Terminal* term = options.terminal;
  if (term == nullptr) {
    own = NewSystemTerminal(options.input, options.output);
    term = own.get();
  }
  // Text the program printed before stays on the normal screen, and text
  // printed while the screen ran does not come out after it.
  std::fflush(nullptr);
  if (auto st = term->Enter(); !st) {
    (void)term->Leave();
    return errors::Fail(errors::Wrap(st.error(), "failed to set up the terminal"));
  }

  errors::Status result;
  try {
    Loop loop(hooks, options, *term, queue, **events);
    result = loop.Run();
  } catch (...) {
    result = errors::Fail(errors::New("screen failed: " + describe(std::current_exception())));
  }
  queue->Close();
  std::fflush(nullptr);
  auto left = term->Leave();
  if (result && !left) {
    result = errors::Fail(errors::Wrap(left.error(), "failed to restore the terminal"));
  }
  return result;
}

}  // namespace detail

}  // namespace sealwick::tui
