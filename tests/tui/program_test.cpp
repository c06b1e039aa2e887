// SPDX-License-Identifier: Apache-2.0
// The loop against a fake terminal: keys through a pipe, frames into a file.
#include "tui/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tui/render.h"

namespace sealwick::tui {
namespace {

using namespace std::chrono_literals;

// Drives tui::Run with a Recorder as the model and closures that stand in for a real screen: init
// starts commands, react answers a message with the next command, and view draws. FakeTerminal
// counts how often the terminal is entered and left, and reports a size that a test can change
// during the run. A successful Run returns the model, so tests read the order of events from its
// list of messages and the drawn output from the file. A timer of twenty seconds, started in Init,
// ends a run that gets stuck.
class FakeTerminal : public Terminal {
 public:
  errors::Status Enter() override {
    ++enters;
    return {};
  }
  errors::Status Leave() override {
    // Counts at most one leave per enter, so leaving again, or without having entered, changes
    // nothing.
    if (enters > leaves) ++leaves;
    return {};
  }
  errors::Result<console::Size> WindowSize() override { return console::Size{columns, rows}; }

  std::atomic<int> enters{0};
  std::atomic<int> leaves{0};
  std::atomic<int> columns{80};
  std::atomic<int> rows{24};
};

// Carries no data: its type alone tells the timeout from the messages a test sends.
struct GiveUp {};

// Tries the types in turn. The prefixes keep a typed "q" apart from a string message "q", which
// matters because quitOn compares this text.
std::string describe(const Msg& m) {
  if (const auto* k = As<KeyMsg>(m)) return "key:" + k->name;
  if (const auto* p = As<PasteMsg>(m)) return "paste:" + p->text;
  if (const auto* s = As<WindowSizeMsg>(m)) {
    return "size:" + std::to_string(s->columns) + "x" + std::to_string(s->rows);
  }
  if (const auto* s = As<std::string>(m)) return "msg:" + *s;
  if (As<GiveUp>(m)) return "gave up";
  return "?";
}

// Records every message; what it does with them is up to the test.
struct Recorder {
  std::vector<std::string> seen;
  // For a test's own use; Recorder itself does not touch it.
  int count = 0;
  // All three functions may stay unset. They are tested before use because calling an empty
  // std::function throws.
  std::function<Cmd()> init;
  std::function<Cmd(Recorder&, const Msg&)> react;
  std::function<std::string(const Recorder&)> view;

  Cmd Init() const {
    // A test that goes wrong ends instead of hanging.
    return Batch({init ? init() : Cmd(), Tick(20s, GiveUp{})});
  }
  Cmd Update(const Msg& m) {
    // Recorded before react runs, so a message that quits or throws is in the list too.
    seen.push_back(describe(m));
    // A timeout skips react and quits normally, so Run returns a model with "gave up" in its list
    // rather than an error.
    if (As<GiveUp>(m)) return Quit();
    return react ? react(*this, m) : Cmd();
  }
  std::string View() const { return view ? view(*this) : "frame"; }
};

Cmd quitOn(const std::string& what, const Msg& m) {
  return describe(m) == what ? Quit() : Cmd();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    in_ = p[0];
    keys_ = p[1];
    // The descriptor belongs to frames_, so TearDown closes it through fclose and not a second
    // time with close.
    out_ = fileno(frames_);
  }
  void TearDown() override {
    close(in_);
    // Already -1 when endInput closed the writing end, which avoids closing it twice.
    if (keys_ >= 0) close(keys_);
    std::fclose(frames_);
  }

  // Nothing reads the pipe until the loop runs, so the bytes must fit into its buffer or the write
  // would block.
  void type(const std::string& bytes) {
    ASSERT_EQ(write(keys_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closing the only writing end lets the reader drain what was typed and then see the end of
  // input.
  void endInput() {
    close(keys_);
    keys_ = -1;
  }

  // The model is moved in, so what happened must be read from the returned one.
  errors::Result<Recorder> run(Recorder model) {
    return tui::Run(std::move(model), {.input = in_, .output = out_, .terminal = &term_});
  }

  std::string written() {
    std::string all;
    // The loop's writes leave the shared file offset at the end; reading has to start from the
    // beginning again.
    lseek(out_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }

  FakeTerminal term_;
  int in_ = -1;
  int keys_ = -1;
  std::FILE* frames_ = std::tmpfile();
  int out_ = -1;
};

size_t occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Moving on by one byte counts overlapping matches too: "aa" is found twice in "aaa".
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(ProgramTest, SizeThenKeysReachUpdateUntilQuit) {
  term_.columns = 90;
  term_.rows = 30;
  type("ab\x1b[Aq");
  type("z");  // after the quit: never read
  Recorder m;
  m.react = [](Recorder&, const Msg& msg) { return quitOn("key:q", msg); };
  auto r = run(std::move(m));
  ASSERT_TRUE(r) << errors::Text(r.error());
  // The three bytes of the arrow sequence arrive as the single key "up", and the z typed behind
  // the q does not reach Update.
  EXPECT_EQ(r->seen, (std::vector<std::string>{"size:90x30", "key:a", "key:b", "key:up", "key:q"}));
  EXPECT_EQ(term_.enters, 1);
  EXPECT_EQ(term_.leaves, 1);
}

TEST_F(ProgramTest, LoneEscArrivesAfterTheWait) {
  // Nothing follows and the pipe stays open, so the key can come neither from a later byte nor
  // from the end of input.
  type("\x1b");
  Recorder m;
  m.react = [](Recorder&, const Msg& msg) { return quitOn("key:esc", msg); };
  auto r = run(std::move(m));
  ASSERT_TRUE(r) << errors::Text(r.error());
  EXPECT_EQ(r->seen.back(), "key:esc");
}

TEST_F(ProgramTest, PasteArrivesWhole) {
  // The carriage return inside the paste stays text, while the one after the end marker is the
  // enter key that quits.
  type("\x1b[200~a\rb\x1b[201~\r");
  Recorder m;
  m.react = [](Recorder&, const Msg& msg) { return quitOn("key:enter", msg); };
  auto r = run(std::move(m));
  ASSERT_TRUE(r) << errors::Text(r.error());
  EXPECT_EQ(r->seen, (std::vector<std::string>{"size:80x24", "paste:a\rb", "key:enter"}));
}

TEST_F(ProgramTest, WorkersMessageReachesUpdate) {
  Recorder m;
  m.init = [] { return Background([] { return Msg(std::string("done")); }); };
  m.react = [](Recorder&, const Msg& msg) { return quitOn("msg:done", msg); };
  auto r = run(std::move(m));
  ASSERT_TRUE(r) << errors::Text(r.error());
  EXPECT_EQ(r->seen, (std::vector<std::string>{"size:80x24", "msg:done"}));
}

TEST_F(ProgramTest, BatchedWorkRunsConcurrently) {
  // Each worker waits for the other to arrive: run one after the other, the
  // first would wait in vain.
  struct Meeting {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  auto worker = [meeting](std::string name) {
    return Background([meeting, name] {
      std::unique_lock lock(meeting->mu);
      ++meeting->arrived;
      meeting->cv.notify_all();
      // The predicate is tested before waiting, so the second worker to arrive returns at once and
      // its notification wakes the first. Run in sequence, the first would report "alone" after
      // ten seconds, well before the model's own timeout.
      bool met = meeting->cv.wait_for(lock, 10s, [&] { return meeting->arrived == 2; });
      return Msg(name + (met ? " met" : " alone"));
    });
  };
  Recorder m;
  m.init = [worker] { return Batch({worker("a"), worker("b")}); };
  m.react = [](Recorder& self, const Msg& msg) {
    // The type is tested first, so the size message does not raise the count and the quit comes
    // with the second worker's message.
    return As<std::string>(msg) && ++self.count == 2 ? Quit() : Cmd();
  };
  auto r = run(std::move(m));
  ASSERT_TRUE(r) << errors::Text(r.error());
  ASSERT_EQ(r->seen.size(), 3u);
  // Either worker may finish first, so both messages are searched together.
  EXPECT_EQ(occurrences(r->seen[1] + r->seen[2], " met"), 2u) << r->seen[1] << ", " << r->seen[2];
}

TEST_F(ProgramTest, TimersFireInOrderOfTheirDelay) {
  Recorder m;
  // The longest delay is listed first to show that the delay decides and not the position; the two
  // equal delays keep their order in the batch.
  m.init = [] {
    return Batch({Tick(60ms, std::string("late")), Tick(1ms, std::string("first")),
                  Tick(1ms, std::string("second"))});
  };
  m.react = [](Recorder&, const Msg& msg) { return quitOn("msg:late", msg); };
  auto r = run(std::move(m));
  ASSERT_TRUE(r) << errors::Text(r.error());
  EXPECT_EQ(r->seen,
            (std::vector<std::string>{"size:80x24", "msg:first", "msg:second", "msg:late"}));
}

TEST_F(ProgramTest, ResizeDeliversTheNewSizeAndRepaints) {
  type("r");
  Recorder m;
  m.react = [this](Recorder&, const Msg& msg) -> Cmd {
    const std::string what = describe(msg);
    if (what == "key:r") {
      // The new size must be in place before the signal, because a query made in answer to it
      // reads these fields.
      term_.columns = 100;
      term_.rows = 40;
      raise(SIGWINCH);
    }
    // One more frame after the resize before quitting.
    if (what == "size:100x40") return Tick(1ms, std::string("stop"));
    return quitOn("msg:stop", msg);
  };
  auto r = run(std::move(m));
  ASSERT_TRUE(r) << errors::Text(r.error());
  EXPECT_EQ(r->seen, (std::vector<std::string>{"size:80x24", "key:r", "size:100x40", "msg:stop"}));
  // The view never changed, yet the resize painted it again in full.
  EXPECT_EQ(occurrences(written(), "\x1b[1;1Hframe\x1b[K"), 2u);
}

TEST_F(ProgramTest, OnlyChangedLinesAreWritten) {
  type("x");  // ignored: the view stays the same
  Recorder m;
  m.view = [](const Recorder& self) { return "title\ncount " + std::to_string(self.count); };
  m.react = [](Recorder& self, const Msg& msg) {
    const std::string what = describe(msg);
    // Each step goes through a timer: x starts "count", which raises the number and starts "stop",
    // which quits. The last timer gives the loop a turn to draw the raised number before it ends.
    if (what == "key:x") return Tick(1ms, std::string("count"));
    if (what == "msg:count") {
      ++self.count;
      return Tick(1ms, std::string("stop"));
    }
    return what == "msg:stop" ? Quit() : Cmd();
  };
  auto r = run(std::move(m));
  ASSERT_TRUE(r) << errors::Text(r.error());
  // A second renderer with the same height yields the expected bytes from the two distinct frames.
  // A needless repaint for x or "stop" would add bytes and fail the comparison.
  Renderer expected;
  expected.SetHeight(24);
  std::string bytes = expected.Render("title\ncount 0");
  bytes += expected.Render("title\ncount 1");
  EXPECT_EQ(written(), bytes);
}

TEST_F(ProgramTest, WorkersMessageRepaintsInFull) {
  // Work may print over the screen: its message brings a full repaint even
  // when the view did not change.
  Recorder m;
  m.init = [] { return Background([] { return Msg(std::string("done")); }); };
  m.react = [](Recorder&, const Msg& msg) {
    if (describe(msg) == "msg:done") return Tick(1ms, std::string("stop"));
    return quitOn("msg:stop", msg);
  };
  auto r = run(std::move(m));
  ASSERT_TRUE(r) << errors::Text(r.error());
  // One for the first frame and one for the worker's message; the timer's message adds none.
  EXPECT_EQ(occurrences(written(), "\x1b[1;1Hframe\x1b[K"), 2u);
}

struct FailureCase {
  std::string name;
  std::string keys;
  bool workThrows;
  bool closeInput;
  std::string error;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// ProgramTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ProgramFailureTest : public ProgramTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProgramFailureTest, EndsWithAnErrorAndRestoresTheTerminal) {
  const FailureCase& c = GetParam();
  type(c.keys);
  // The keys have to be typed first, since the writing end is gone afterwards.
  if (c.closeInput) endInput();
  Recorder m;
  if (c.workThrows) {
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    m.init = [] { return Background([]() -> Msg { throw std::runtime_error("worker broke"); }); };
  }
  m.react = [](Recorder&, const Msg& msg) -> Cmd {
    if (describe(msg) == "key:x") throw std::runtime_error("update broke");
    return {};
  };
  auto r = run(std::move(m));
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::Text(r.error()), c.error);
  // The closed input doubles as the expectation: that case must carry the typed error, and the two
  // exceptions must not.
  EXPECT_EQ(errors::As<InputEndedError>(r.error()) != nullptr, c.closeInput);
  EXPECT_EQ(term_.enters, 1);
  EXPECT_EQ(term_.leaves, 1);
}

const FailureCase kFailureCases[] = {
    {"ExceptionInUpdate", "x", false, false, "screen failed: update broke"},
    {"ExceptionInWork", "", true, false, "background work failed: worker broke"},
    {"EndOfInput", "a", false, true, "terminal input ended"},
};

INSTANTIATE_TEST_SUITE_P(All, ProgramFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ProgramTest, SignalEndsTheLoopWithASignalError) {
  type("t");
  Recorder m;
  m.react = [](Recorder&, const Msg& msg) {
    if (describe(msg) == "key:t") raise(SIGTERM);  // routed, so this process lives on
    // No quit is returned. Had the signal not ended the loop, the timeout would, and the result
    // would hold a model.
    return Cmd();
  };
  auto r = run(std::move(m));
  ASSERT_FALSE(r);
  const auto* sig = errors::As<SignalError>(r.error());
  ASSERT_NE(sig, nullptr) << errors::Text(r.error());
  EXPECT_EQ(sig->Signal(), SIGTERM);
  EXPECT_EQ(errors::Text(r.error()), "interrupted by SIGTERM");
  EXPECT_EQ(term_.leaves, 1);
}

TEST_F(ProgramTest, SecondRunAtTheSameTimeIsRefused) {
  type("n");
  Recorder m;
  std::string nested;
  m.react = [&nested](Recorder&, const Msg& msg) {
    if (describe(msg) != "key:n") return Cmd();
    Recorder inner;
    // Called from inside Update, so the outer run is certainly still active. The outer run must
    // then finish normally despite the refusal.
    auto r = tui::Run(std::move(inner), {.input = -1, .output = -1});
    nested = r ? "ran" : errors::Text(r.error());
    return Quit();
  };
  auto r = run(std::move(m));
  ASSERT_TRUE(r) << errors::Text(r.error());
  EXPECT_EQ(nested, "a screen is running already");
}

TEST_F(ProgramTest, TerminalThatCannotStartIsReported) {
  // Being private does not matter here: the call goes through Terminal, and access is checked
  // there.
  class Refusing : public FakeTerminal {
    errors::Status Enter() override { return errors::Fail(errors::New("no terminal")); }
  } refusing;
  auto r = tui::Run(Recorder{}, {.input = in_, .output = out_, .terminal = &refusing});
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::Text(r.error()), "failed to set up the terminal: no terminal");
  EXPECT_EQ(written(), "");
}

}  // namespace
}  // namespace sealwick::tui
