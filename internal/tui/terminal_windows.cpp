// SPDX-License-Identifier: Apache-2.0
// The Windows console behind the screen loop. Modes and size are the console
// package's; the full-screen state is the same VT sequences as on POSIX,
// which the console interprets once ENABLE_VIRTUAL_TERMINAL_PROCESSING is on.
// Keys arrive as input records whose characters, with
// ENABLE_VIRTUAL_TERMINAL_INPUT, are the VT sequences a POSIX terminal would
// send, so the same key decoder reads them; a WINDOW_BUFFER_SIZE_EVENT record
// is the size change that SIGWINCH reports on POSIX.
//
// Ctrl+C (when the console still processes it), Ctrl+Break and closing the
// window, logging off or shutting down reach a console control handler that
// Windows calls on a thread of its own. It only sets an event the loop waits
// on, and for the ends Windows enforces (closing, logging off, shutting down)
// it then holds that thread until the loop has put the console back, since
// the process ends as soon as the handler returns.
#include <windows.h>
// After windows.h:
#include <io.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "text/utf16.h"
#include "tui/program.h"
#include "tui/terminal.h"

namespace sealwick::tui {

namespace {

// Alternate screen, cursor hidden, autowrap off, bracketed paste on; and back.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?2004h";
constexpr char kLeave[] = "\x1b[0m\x1b[?2004l\x1b[?7h\x1b[?25h\x1b[?1049l";

// How long the handler of a forced end holds on for the loop's clean-up.
constexpr DWORD kCleanupWaitMs = 4000;

HANDLE handleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  const intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

errors::Error lastError(const char* what) {
  return errors::Wrap(errors::Plain("Windows error " + std::to_string(GetLastError())), what);
}

class ConsoleTerminal final : public Terminal {
 public:
  ConsoleTerminal(int in, int out) : in_(in), out_(out) {}
  ~ConsoleTerminal() override { (void)Leave(); }

  errors::Status Enter() override {
    if (mode_) return {};
    auto mode = console::EnableRawMode(in_);
    if (!mode) return errors::Fail(mode.error());
    mode_ = *mode;
    if (auto st = WriteAll(out_, kEnter); !st) {
      (void)Leave();
      return st;
    }
    return {};
  }

  errors::Status Leave() override {
    if (!mode_) return {};
    auto wrote = WriteAll(out_, kLeave);
    auto restored = console::RestoreMode(in_, *mode_);
    mode_.reset();
    if (!restored) return restored;
    return wrote;
  }

  errors::Result<console::Size> WindowSize() override {
    auto size = console::TerminalSize(out_);
    if (size) return size;
    return console::TerminalSize(in_);
  }

 private:
  int in_;
  int out_;
  std::optional<console::TerminalMode> mode_;
};

// Shared with the control handler, which runs on a thread of Windows'.
HANDLE g_ctrlEvent = nullptr;  // set when a control event arrived
HANDLE g_doneEvent = nullptr;  // set when the loop has ended
std::atomic<int> g_ctrlSignal{0};
std::atomic<bool> g_routeActive{false};

BOOL WINAPI onControl(DWORD type) {
  int sig = 0;
  switch (type) {
    case CTRL_C_EVENT:
      sig = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      sig = SIGBREAK;
      break;
    default:  // closing the window, logging off, shutting down
      sig = SIGTERM;
      break;
  }
  int none = 0;
  g_ctrlSignal.compare_exchange_strong(none, sig);
  SetEvent(g_ctrlEvent);
  if (sig == SIGTERM) WaitForSingleObject(g_doneEvent, kCleanupWaitMs);
  return TRUE;
}

class ConsoleEvents final : public EventSource {
 public:
  ConsoleEvents(HANDLE in, HANDLE wake) : in_(in), wake_(wake) {}
  ~ConsoleEvents() override {
    SetConsoleCtrlHandler(onControl, FALSE);
    SetEvent(g_doneEvent);
    CloseHandle(wake_);
    g_routeActive = false;
  }

  errors::Result<Events> Wait(int timeoutMs) override {
    Events ev;
    HANDLE handles[3] = {g_ctrlEvent, wake_, in_};
    const DWORD count = in_ == INVALID_HANDLE_VALUE ? 2 : 3;
    const DWORD r = WaitForMultipleObjects(
        count, handles, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (r == WAIT_FAILED) return errors::Fail(lastError("failed to wait for input"));
    if (r == WAIT_TIMEOUT) return ev;

    if (WaitForSingleObject(g_ctrlEvent, 0) == WAIT_OBJECT_0) {
      ev.signal = g_ctrlSignal.load();
      return ev;
    }
    if (count == 3 && WaitForSingleObject(in_, 0) == WAIT_OBJECT_0) {
      if (auto st = readInput(ev); !st) return errors::Fail(st.error());
      if (ev.inputEnded) return ev;
    }
    if (WaitForSingleObject(wake_, 0) == WAIT_OBJECT_0) ev.woken = true;
    return ev;
  }

  void Wake() override { SetEvent(wake_); }

 private:
  // The console's waiting input records: key characters (VT sequences for
  // special keys) as UTF-8, size changes as resized.
  errors::Status readInput(Events& ev) {
    INPUT_RECORD recs[128];
    DWORD n = 0;
    if (!ReadConsoleInputW(in_, recs, 128, &n)) {
      ev.inputEnded = true;
      return {};
    }
    for (DWORD i = 0; i < n; ++i) {
      const INPUT_RECORD& rec = recs[i];
      if (rec.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        ev.resized = true;
      } else if (rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown &&
                 rec.Event.KeyEvent.uChar.UnicodeChar != 0) {
        const WORD times =
            rec.Event.KeyEvent.wRepeatCount == 0 ? 1 : rec.Event.KeyEvent.wRepeatCount;
        for (WORD k = 0; k < times; ++k) {
          pending_.push_back(static_cast<char16_t>(rec.Event.KeyEvent.uChar.UnicodeChar));
        }
      }
    }
    // A high surrogate waits for its other half in the next read.
    size_t whole = pending_.size();
    if (whole > 0 && pending_[whole - 1] >= 0xd800 && pending_[whole - 1] < 0xdc00) --whole;
    if (auto u8 = text::Utf16ToUtf8(std::u16string_view(pending_).substr(0, whole))) {
      ev.input += *u8;
    }
    // Anything else that is not UTF-16 (a lone low surrogate) is no key.
    pending_.erase(0, whole);
    return {};
  }

  HANDLE in_;
  HANDLE wake_;
  std::u16string pending_;
};

}  // namespace

std::unique_ptr<Terminal> NewSystemTerminal(int input, int output) {
  return std::make_unique<ConsoleTerminal>(input, output);
}

errors::Result<std::unique_ptr<EventSource>> EventSource::Open(int input) {
  const HANDLE in = handleOf(input);
  if (input >= 0 && !isConsole(in)) {
    return errors::Fail(errors::New("the screen needs a console as its input"));
  }
  if (g_routeActive.exchange(true)) return errors::Fail(errors::New("signals are routed already"));
  if (g_ctrlEvent == nullptr) g_ctrlEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_doneEvent == nullptr) g_doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (g_ctrlEvent == nullptr || g_doneEvent == nullptr || wake == nullptr) {
    auto err = lastError("failed to route signals");
    if (wake != nullptr) CloseHandle(wake);
    g_routeActive = false;
    return errors::Fail(err);
  }
  ResetEvent(g_ctrlEvent);
  ResetEvent(g_doneEvent);
  g_ctrlSignal = 0;
  SetConsoleCtrlHandler(onControl, TRUE);
  return std::unique_ptr<EventSource>(
      new ConsoleEvents(input >= 0 ? in : INVALID_HANDLE_VALUE, wake));
}

std::string SignalError::Error() const {
  switch (signal_) {
    case SIGINT:
      return "interrupted by Ctrl+C";
    case SIGBREAK:
      return "interrupted by Ctrl+Break";
    case SIGTERM:
      return "interrupted: the console is closing";
    default:
      return "interrupted by signal " + std::to_string(signal_);
  }
}

errors::Status WriteAll(int fd, std::string_view bytes) {
  const HANDLE h = handleOf(fd);
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    if (h == INVALID_HANDLE_VALUE || !WriteFile(h, bytes.data(), chunk, &n, nullptr)) {
      return errors::Fail(lastError("failed to write to the terminal"));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

}  // namespace sealwick::tui
