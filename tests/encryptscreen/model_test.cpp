// SPDX-License-Identifier: Apache-2.0
// The encryption screen's update and view as pure functions: the start by
// arguments, every row of the phase table, the reveal driven by its timer
// messages, the texts of each phase (with styles stripped, and for a few
// with them), and where errors and the summary wrap. The background work is
// a fake that records what it was asked to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "console/wrap.h"
#include "sealwick-encrypt/tui.h"
#include "tui/keys.h"
#include "tui/program.h"

namespace sealwick::encryptcmd {
namespace {

using encryptor::Event;
using encryptor::RecipientKey;
using encryptor::Step;
using tui::Cmd;
using tui::KeyMsg;
using tui::Msg;

// What the fake work was asked, in order.
struct WorkLog {
  // Both fake callbacks append here, and describe() empties the list before it runs a work
  // command, so after that run the last entry belongs to the command being described.
  std::vector<std::string> calls;
};

// The callbacks hold the log by shared_ptr, so copies of a Screen or its model keep recording into
// the same list. The messages they return are empty placeholders: describe() discards them, and a
// test hands in the answer it wants through Update instead.
ScreenWork fakeWork(const std::shared_ptr<WorkLog>& log) {
  return {[log](const std::string& recipient) {
            log->calls.push_back("resolve(" + recipient + ")");
            return keysResolvedMsg{};
          },
          [log](const EncryptJob& job) {
            log->calls.push_back("encrypt(" + job.filePath + ", " + job.recipient + ", " +
                                 job.keyID + ", " + job.profile + ")");
            return encryptDoneMsg{};
          }};
}

// A command in words; work is run (the fake only records its arguments).
std::string describe(const Cmd& cmd, WorkLog& log) {
  // Tests compare commands as strings, so the wording returned here is part of the expected values
  // in the case tables. A change to it must be made in kStartCases and kUpdateCases too.
  switch (cmd.kind()) {
    case Cmd::Kind::kNone:
      return "none";
    case Cmd::Kind::kQuit:
      return "quit";
    case Cmd::Kind::kTimer: {
      // The type of the timer's message tells which timer it is, and Delay() supplies the wait. A
      // reveal timer of 150 ms becomes "reveal after 150ms"; a message of another type falls
      // through to "timer after ...".
      const Msg msg = cmd.Run();
      const std::string after = std::to_string(cmd.Delay().count()) + "ms";
      if (tui::As<tui::SpinnerTickMsg>(msg)) return "spinner tick after " + after;
      if (tui::As<tui::BlinkMsg>(msg)) return "blink after " + after;
      if (tui::As<encRevealNextMsg>(msg)) return "reveal after " + after;
      return "timer after " + after;
    }
    case Cmd::Kind::kWork: {
      // Clearing first keeps an older call from being reported when this work records nothing; the
      // result is then the bare word "work".
      log.calls.clear();
      (void)cmd.Run();
      return log.calls.empty() ? "work" : log.calls.back();
    }
    case Cmd::Kind::kBatch: {
      std::string out;
      for (const Cmd& c : cmd.Commands()) out += (out.empty() ? "" : " + ") + describe(c, log);
      return out;
    }
  }
  // Reached for a kind that the switch has no case for; the mark matches none of the expected
  // command strings, so the test fails visibly.
  return "?";
}

// The order counts: the menu numbers the keys from 1, so digit "3" means element 2, which the
// single-key cases also use. The list must stay above kUpdateCases, whose initializers read it
// while the file's statics are being set up in order of definition.
const std::vector<RecipientKey> kThreeKeys = {
    {"active-encrypt", "multibase", "z1", "(org key)"},
    {"finance-encrypt", "multibase", "z2", "(dept or personal)"},
    {"0a1b2c3d-encrypt", "multibase", "z3", "(personal \xe2\x80\x94 UUID)"},
};

// The events the real work tells of, for the messages the tests hand in:
// FindRecipient's (the recipient's DID and document), SealFor's for an .enc
// path, and Encrypt's, which also chooses the key.
const std::string kBob = "bob@acme.example";
// Carried as the detail of the Seal event, from which the "Encrypt document" row takes its text.
const char* const kAlgorithm = "X25519-HKDF-AES256GCM-v1";

// The recipient goes into the Resolve event's detail, which is what the first row shows. The Fetch
// event has an empty detail, so its row is passed but bare.
std::vector<Event> found(const std::string& recipient) {
  return {{Step::Resolve, "did:web:acme.example", recipient},
          {Step::Fetch, "https://acme.example/.well-known/did.json", ""}};
}
// The algorithm travels with Seal and the path with both events; the last row takes its file name
// from the Write event.
std::vector<Event> sealed(const std::string& encPath) {
  return {{Step::Seal, encPath, kAlgorithm}, {Step::Write, encPath, ""}};
}
// Builds the five events in the order of the five rows: resolve, fetch, choose key, seal, write.
// The key's ID is the event's subject, and the row later puts a "#" in front of it.
std::vector<Event> encrypted(const std::string& recipient, const std::string& keyID,
                             const std::string& encPath) {
  std::vector<Event> events = found(recipient);
  events.push_back({Step::ChooseKey, keyID, "(dept or personal)"});
  // The vector returned by sealed() lives until the loop ends, so its events can be moved out of
  // it rather than copied.
  for (Event& e : sealed(encPath)) events.push_back(std::move(e));
  return events;
}

// A null error marks success. The events describe kBob whatever keys are passed, so a screen
// started for another recipient would show kBob in its first row.
keysResolvedMsg resolved(std::vector<RecipientKey> keys) {
  return {std::move(keys), nullptr, {"did:web:acme.example", kBob}, found(kBob)};
}
// The metadata path is derived from the .enc path, so "dir/report.pdf.enc" is paired with
// "dir/report.pdf.meta". The events are independent of encPath, which lets a test make the message
// and the Write event disagree.
encryptDoneMsg doneMsg(const std::string& encPath, std::vector<Event> events) {
  return {encPath, encryptor::MetadataPath(encPath), nullptr, {}, std::move(events)};
}
// The pipeline's answer to encryptingScreen.
encryptDoneMsg encryptedReport() {
  return doneMsg("dir/report.pdf.enc", encrypted(kBob, "finance-encrypt", "dir/report.pdf.enc"));
}

// Models in each phase, all for dir/report.pdf and profile "work".
struct Screen {
  // Shared with the callbacks inside the model. Copying a Screen copies the model's state but not
  // the log, so the copies record into one list.
  std::shared_ptr<WorkLog> log = std::make_shared<WorkLog>();
  encryptTUIModel m;

  // The command is returned without being run. Dropping it is fine in set-up code, because a test
  // drives each later step by sending the message itself.
  Cmd send(const Msg& msg) { return m.Update(msg); }
  // Unlike send(), this runs the work in the returned command against the fake, which is how its
  // arguments get into the text.
  std::string sent(const Msg& msg) { return describe(m.Update(msg), *log); }
  // The tick is made from the model's current spinner, so it is one the spinner accepts while the
  // phase allows it. The stale-tick case builds its own message with -1 to get the opposite.
  Msg spinnerTick() const { return m.spinner.Tick().Run(); }
};

// The arguments alone decide the phase: no recipient gives the input field, a recipient without a
// key gives resolving, and both give encrypting. Init() isn't called here, so no command has been
// described or run yet.
Screen start(const std::string& recipient, const std::string& key = "") {
  Screen s;
  s.m = newEncryptTUIModel("dir/report.pdf", recipient, key, "work", fakeWork(s.log));
  return s;
}

// The text arrives as one paste, not as single key presses, so it passes through the field's
// filtering and length limit before a case starts.
Screen inputScreen(const std::string& typed = "") {
  Screen s = start("");
  if (!typed.empty()) (void)s.send(tui::PasteMsg{typed});
  return s;
}
Screen resolvingScreen() {
  return start("bob@acme.example");
}
Screen selectScreen() {
  Screen s = resolvingScreen();
  (void)s.send(resolved(kThreeKeys));
  return s;
}
Screen encryptingScreen() {
  return start("bob@acme.example", "finance-encrypt");
}
// Each reveal message shows one more of the five rows, so 0 to 4 leave the run in mid-reveal and 5
// brings it to the summary.
Screen doneScreen(int reveals = 0) {
  Screen s = encryptingScreen();
  (void)s.send(encryptedReport());
  for (int i = 0; i < reveals; ++i) (void)s.send(encRevealNextMsg{});
  return s;
}
// The failure comes in during resolving, so the model reaches the done phase with no keys, no
// events and no output paths.
Screen errorScreen(const std::string& text = "failed to fetch DID document: refused") {
  Screen s = resolvingScreen();
  (void)s.send(keysResolvedMsg{{}, errors::New(text)});
  return s;
}

// Styles off, and the spaces that pad lines to a block's width.
std::string plain(const std::string& styled) {
  // The styles must go before the padding: a line can end in spaces followed by a reset sequence,
  // and those spaces touch the line break only once the sequence is removed. Only sequences ending
  // in "m" match, so another kind of escape stays in the text where a test can see it.
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  static const std::regex padding(" +(\n|$)");
  // "$1" puts back the line break the padding pattern consumed; at the end of the text it is
  // empty.
  return std::regex_replace(std::regex_replace(styled, sgr, ""), padding, "$1");
}

// Empty lines are kept, and a trailing line break yields a last empty line: "a\n" gives "a" and
// "", while an empty text gives one empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    // On the last line nl is npos, which substr takes as "to the end"; subtracting start from it
    // would only be right for a found line break.
    out.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// ---- Start ----

struct StartCase {
  std::string name;
  std::string recipient;
  std::string key;
  int phase;
  std::string init;
};
// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of a dump of the object's bytes. The other case types have the same helper.
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class StartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTest, PhaseAndFirstCommandsFollowTheArguments) {
  const StartCase& c = GetParam();
  Screen s = start(c.recipient, c.key);
  EXPECT_EQ(s.m.phase, c.phase);
  EXPECT_EQ(describe(s.m.Init(), *s.log), c.init);
  // The text field has the focus in the input phase and in no other, so the equality checks both
  // directions.
  EXPECT_EQ(s.m.textInput.Focused(), c.phase == phaseInput);
  EXPECT_TRUE(s.m.events.empty());
  // Five rows from the start, none passed, no details.
  ASSERT_EQ(s.m.steps.size(), 5u);
  EXPECT_EQ(s.m.steps[4].label, "Write .enc + .meta files");
  for (const encStepInfo& row : s.m.steps) EXPECT_TRUE(!row.passed && row.detail.empty());
}

// The expected commands show that a start with a recipient batches the spinner with the work, and
// that a key on the command line goes straight to encrypting, with no resolve call by the screen.
const StartCase kStartCases[] = {
    {"NoRecipient", "", "", phaseInput, "blink after 530ms"},
    {"RecipientAndKey", "bob@acme.example", "finance", phaseEncrypting,
     "spinner tick after 100ms + encrypt(dir/report.pdf, bob@acme.example, finance, work)"},
    {"RecipientOnly", "bob@acme.example", "", phaseResolving,
     "spinner tick after 100ms + resolve(bob@acme.example)"},
};

INSTANTIATE_TEST_SUITE_P(All, StartTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return info.param.name; });

// ---- The phase table ----

struct UpdateCase {
  std::string name;
  // A function rather than a ready Screen, so the screen is built when the test runs and no state
  // is shared between cases.
  std::function<Screen()> before;
  // Takes the prepared screen because a spinner tick has to come from that screen's own spinner;
  // fixed messages ignore the argument.
  std::function<Msg(const Screen&)> event;
  int phase;            // after the event
  std::string command;  // what update asked for
  // Left null when the phase and the command say everything, and the test then skips the call.
  std::function<void(const encryptTUIModel&)> check = nullptr;
};
void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << c.name;
}

std::function<Msg(const Screen&)> key(const std::string& name) {
  return [name](const Screen&) { return Msg(KeyMsg{name}); };
}
// The message is held by value, so one built from a temporary while the table is initialized is
// still there when the test runs.
std::function<Msg(const Screen&)> message(Msg msg) {
  return [msg](const Screen&) { return msg; };
}
Msg spinnerTick(const Screen& s) {
  return s.spinnerTick();
}
// Used once in each phase. A resize must change the width and nothing else: the expected command
// is "none" and the phase stays.
const auto kResize = message(tui::WindowSizeMsg{57, 19});

void expectWidth57(const encryptTUIModel& m) {
  EXPECT_EQ(m.width, 57);
}

class UpdateTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateTest, FollowsThePhaseTable) {
  const UpdateCase& c = GetParam();
  Screen s = c.before();
  // Taken before the event, so that the comparison below can tell whether this one event moved the
  // spinner.
  const std::string frameBefore = s.m.spinner.Frame();
  const std::string command = s.sent(c.event(s));
  EXPECT_EQ(s.m.phase, c.phase);
  EXPECT_EQ(command, c.command);
  // The spinner moves only when its tick is accepted.
  EXPECT_EQ(s.m.spinner.Frame() != frameBefore, command == "spinner tick after 100ms");
  if (c.check) c.check(s.m);
}

// The commands are compared in full, so "none" also proves that no timer or work was started. In
// the input cases the no-break space U+00A0 and the ideographic space U+3000 count as blanks, and
// a paste of 300 letters plus a domain keeps just its first 256 characters.
const UpdateCase kUpdateCases[] = {
    // Typing the recipient.
    {"InputEscQuits", [] { return inputScreen("bob@acme.example"); }, key("esc"), phaseInput,
     "quit"},
    {"InputCtrlCQuits", [] { return inputScreen(); }, key("ctrl+c"), phaseInput, "quit"},
    {"InputEnterOnEmptyFieldDoesNothing", [] { return inputScreen(); }, key("enter"), phaseInput,
     "none", [](const encryptTUIModel& m) { EXPECT_EQ(m.recipient, ""); }},
    {"InputEnterOnBlanksDoesNothing", [] { return inputScreen(" \u00a0 \u3000 "); }, key("enter"),
     phaseInput, "none", [](const encryptTUIModel& m) { EXPECT_EQ(m.recipient, ""); }},
    {"InputEnterUsesTheTrimmedText", [] { return inputScreen("  bob@acme.example \u00a0"); },
     key("enter"), phaseResolving, "spinner tick after 100ms + resolve(bob@acme.example)",
     [](const encryptTUIModel& m) { EXPECT_EQ(m.recipient, "bob@acme.example"); }},
    {"InputQIsTyped", [] { return inputScreen("bo"); }, key("q"), phaseInput, "blink after 530ms",
     [](const encryptTUIModel& m) { EXPECT_EQ(m.textInput.Value(), "boq"); }},
    {"InputDigitIsTyped", [] { return inputScreen(); }, key("1"), phaseInput, "blink after 530ms",
     [](const encryptTUIModel& m) { EXPECT_EQ(m.textInput.Value(), "1"); }},
    {"InputEditingKeysReachTheField", [] { return inputScreen("bob@acme.examplex"); },
     key("backspace"), phaseInput, "blink after 530ms",
     [](const encryptTUIModel& m) { EXPECT_EQ(m.textInput.Value(), "bob@acme.example"); }},
    {"InputLongPasteIsCutAtTheLimit", [] { return inputScreen(); },
     message(tui::PasteMsg{std::string(300, 'a') + "@acme.example"}), phaseInput,
     "blink after 530ms",
     [](const encryptTUIModel& m) { EXPECT_EQ(m.textInput.Value(), std::string(256, 'a')); }},
    {"InputControlsAndInvalidBytesStayOut", [] { return inputScreen(); },
     message(tui::PasteMsg{"bo\x01"
                           "b\t@\xff\xfe"
                           "acme\r\n.example\x7f\x1b"}),
     phaseInput, "blink after 530ms",
     [](const encryptTUIModel& m) { EXPECT_EQ(m.textInput.Value(), "bob@acme.example"); }},
    {"InputSpinnerTickIsIgnored", [] { return inputScreen(); }, spinnerTick, phaseInput, "none"},
    {"InputResize", [] { return inputScreen("bob"); }, kResize, phaseInput, "none",
     [](const encryptTUIModel& m) {
       expectWidth57(m);
       // The typed text has to survive the resize.
       EXPECT_EQ(m.textInput.Value(), "bob");
     }},

    // Resolving the recipient's keys.
    {"ResolvingError", resolvingScreen,
     message(keysResolvedMsg{{}, errors::New("failed to fetch DID document: boom")}), phaseDone,
     "none",
     [](const encryptTUIModel& m) {
       // A failure ends the run at once: allDone is set without any reveal timer, as the command
       // "none" confirms.
       EXPECT_TRUE(m.allDone);
       EXPECT_EQ(errors::Text(m.err), "failed to fetch DID document: boom");
     }},
    {"ResolvingOneKeySkipsTheMenu", resolvingScreen, message(resolved({kThreeKeys[2]})),
     phaseEncrypting,
     "spinner tick after 100ms + encrypt(dir/report.pdf, bob@acme.example, 0a1b2c3d-encrypt, "
     "work)",
     [](const encryptTUIModel& m) {
       // With a single key the model fills in the ID itself and starts encrypting in the same
       // update, so there is no menu to answer.
       EXPECT_EQ(m.keyID, "0a1b2c3d-encrypt");
       EXPECT_EQ(m.keys.size(), 1u);
     }},
    {"ResolvingSeveralKeysShowsTheMenu", resolvingScreen, message(resolved(kThreeKeys)),
     phaseSelectKey, "none",
     [](const encryptTUIModel& m) {
       EXPECT_EQ(m.keys.size(), 3u);
       // The ID stays empty while the menu is up; the encrypt command is not issued before a
       // choice fills it.
       EXPECT_EQ(m.keyID, "");
     }},
    {"ResolvingNoKeysWithoutErrorIsAnError", resolvingScreen, message(keysResolvedMsg{}), phaseDone,
     "none",
     [](const encryptTUIModel& m) {
       // An empty list with a null error would leave a menu with nothing to choose, so the model
       // makes an error of its own that names the recipient.
       EXPECT_EQ(errors::Text(m.err), "no encryption keys found for bob@acme.example");
     }},
    {"ResolvingSpinnerAdvances", resolvingScreen, spinnerTick, phaseResolving,
     "spinner tick after 100ms"},
    {"ResolvingStaleSpinnerTickIsIgnored", resolvingScreen, message(tui::SpinnerTickMsg{-1, 0}),
     phaseResolving, "none"},
    {"ResolvingEscQuits", resolvingScreen, key("esc"), phaseResolving, "quit"},
    {"ResolvingCtrlCQuits", resolvingScreen, key("ctrl+c"), phaseResolving, "quit"},
    {"ResolvingQDoesNothing", resolvingScreen, key("q"), phaseResolving, "none"},
    {"ResolvingEncryptDoneIsIgnored", resolvingScreen,
     message(encryptDoneMsg{"a.enc", "a.meta", {}, {}}), phaseResolving, "none"},
    {"ResolvingResize", resolvingScreen, kResize, phaseResolving, "none", expectWidth57},

    // The key menu.
    {"SelectEscQuits", selectScreen, key("esc"), phaseSelectKey, "quit"},
    {"SelectCtrlCQuits", selectScreen, key("ctrl+c"), phaseSelectKey, "quit"},
    {"SelectFirst", selectScreen, key("1"), phaseEncrypting,
     "spinner tick after 100ms + encrypt(dir/report.pdf, bob@acme.example, active-encrypt, work)",
     [](const encryptTUIModel& m) { EXPECT_EQ(m.keyID, "active-encrypt"); }},
    {"SelectLast", selectScreen, key("3"), phaseEncrypting,
     "spinner tick after 100ms + encrypt(dir/report.pdf, bob@acme.example, 0a1b2c3d-encrypt, "
     "work)"},
    {"SelectZeroDoesNothing", selectScreen, key("0"), phaseSelectKey, "none"},
    {"SelectBeyondTheListDoesNothing", selectScreen, key("4"), phaseSelectKey, "none"},
    {"SelectLetterDoesNothing", selectScreen, key("a"), phaseSelectKey, "none"},
    {"SelectQDoesNothing", selectScreen, key("q"), phaseSelectKey, "none"},
    {"SelectEnterDoesNothing", selectScreen, key("enter"), phaseSelectKey, "none"},
    {"SelectPastedDigitDoesNothing", selectScreen, message(tui::PasteMsg{"2"}), phaseSelectKey,
     "none"},
    {"SelectSpinnerStops", selectScreen, spinnerTick, phaseSelectKey, "none"},
    {"SelectResize", selectScreen, kResize, phaseSelectKey, "none", expectWidth57},

    // Encrypting.
    {"EncryptingSpinnerAdvances", encryptingScreen, spinnerTick, phaseEncrypting,
     "spinner tick after 100ms"},
    {"EncryptingFailure", encryptingScreen,
     message(encryptDoneMsg{"", "", errors::New("failed to read file"), {}}), phaseDone, "none",
     [](const encryptTUIModel& m) {
       EXPECT_TRUE(m.allDone);
       EXPECT_EQ(errors::Text(m.err), "failed to read file");
       // The paths stay empty after a failure; screenOutcome prints no "Encrypted:" line in that
       // state.
       EXPECT_EQ(m.encPath, "");
     }},
    {"EncryptingSuccessStartsTheReveal", encryptingScreen, message(encryptedReport()), phaseDone,
     "reveal after 150ms",
     [](const encryptTUIModel& m) {
       // The work is finished but the display isn't: allDone stays false until the fifth reveal
       // message, and the command asks for the first of them.
       EXPECT_FALSE(m.allDone);
       EXPECT_EQ(m.revealed, 0);
       EXPECT_EQ(m.encPath, "dir/report.pdf.enc");
       EXPECT_EQ(m.metaPath, "dir/report.pdf.meta");
       const std::vector<std::string> details = {"bob@acme.example", "", "#finance-encrypt",
                                                 "X25519-HKDF-AES256GCM-v1", "report.pdf.enc"};
       // The rows are computed from the events and are complete from the start; revealed decides
       // how many of them the view shows. The path is cut to its file name, so
       // "dir/report.pdf.enc" becomes "report.pdf.enc".
       const std::vector<encStepInfo> rows = stepRows(m.events);
       ASSERT_EQ(rows.size(), 5u);
       for (size_t i = 0; i < 5; ++i) {
         EXPECT_TRUE(rows[i].passed);
         EXPECT_EQ(rows[i].detail, details[i]);
       }
     }},
    {"EncryptingQQuits", encryptingScreen, key("q"), phaseEncrypting, "quit"},
    {"EncryptingEscQuits", encryptingScreen, key("esc"), phaseEncrypting, "quit"},
    {"EncryptingCtrlCQuits", encryptingScreen, key("ctrl+c"), phaseEncrypting, "quit"},
    {"EncryptingOtherKeyDoesNothing", encryptingScreen, key("1"), phaseEncrypting, "none"},
    {"EncryptingResize", encryptingScreen, kResize, phaseEncrypting, "none", expectWidth57},

    // Done.
    {"DoneRevealNext", [] { return doneScreen(1); }, message(encRevealNextMsg{}), phaseDone,
     "reveal after 150ms", [](const encryptTUIModel& m) { EXPECT_EQ(m.revealed, 2); }},
    {"DoneFifthRevealEndsTheRun", [] { return doneScreen(4); }, message(encRevealNextMsg{}),
     phaseDone, "none",
     [](const encryptTUIModel& m) {
       // Four reveals were sent beforehand, so this is the fifth: it shows the last row and sets
       // allDone in the same update.
       EXPECT_EQ(m.revealed, 5);
       EXPECT_TRUE(m.allDone);
     }},
    {"DoneRevealBeyondTheRowsOnlyEnds", [] { return doneScreen(5); }, message(encRevealNextMsg{}),
     phaseDone, "none",
     [](const encryptTUIModel& m) {
       // The counter stops at the number of rows. A sixth message doesn't push it past 5, and no
       // further timer is asked for.
       EXPECT_EQ(m.revealed, 5);
       EXPECT_TRUE(m.allDone);
     }},
    {"DoneSpinnerStillAdvances", [] { return doneScreen(5); }, spinnerTick, phaseDone,
     "spinner tick after 100ms"},
    {"DoneQQuits", [] { return doneScreen(5); }, key("q"), phaseDone, "quit"},
    {"DoneEscQuits", [] { return errorScreen(); }, key("esc"), phaseDone, "quit"},
    {"DoneCtrlCQuits", [] { return doneScreen(2); }, key("ctrl+c"), phaseDone, "quit"},
    {"DoneOtherKeyDoesNothing", [] { return errorScreen(); }, key("enter"), phaseDone, "none"},
    {"DoneLateResolveIsIgnored", [] { return errorScreen(); }, message(resolved(kThreeKeys)),
     phaseDone, "none",
     [](const encryptTUIModel& m) {
       // An answer that arrives after the run has ended must not fill in keys or events, or the
       // error screen would carry the state of a run that never happened.
       EXPECT_TRUE(m.keys.empty());
       EXPECT_TRUE(m.events.empty());
     }},
    {"DoneResize", [] { return doneScreen(3); }, kResize, phaseDone, "none",
     [](const encryptTUIModel& m) {
       expectWidth57(m);
       // A resize in mid-reveal neither shows a row early nor asks for a second timer, which would
       // make the rows appear twice as fast.
       EXPECT_EQ(m.revealed, 3);
     }},
};

INSTANTIATE_TEST_SUITE_P(All, UpdateTest, ::testing::ValuesIn(kUpdateCases),
                         [](const auto& info) { return info.param.name; });

// ---- The reveal ----

// Each reveal message shows one more row and asks for the next 150 ms
// later; the fifth also brings the summary, and nothing follows it.
TEST(RevealTest, OneRowPerMessageThenTheSummary) {
  Screen s = encryptingScreen();
  // Success of the encryption yields the first timer; from here each loop turn takes the next one
  // from the update before it, so the chain is followed as the program would follow it.
  Cmd next = s.send(encryptedReport());
  std::chrono::milliseconds elapsed{0};
  // The view is checked before the message is sent, so the first turn sees no passed row and the
  // fifth sees four, with the summary still absent.
  for (int shown = 0; shown < 5; ++shown) {
    const std::string view = plain(s.m.View());
    EXPECT_EQ(view.find("DOCUMENT ENCRYPTED"), std::string::npos) << view;
    EXPECT_EQ(view.find("Encrypted: "), std::string::npos) << view;
    size_t pass = 0, waiting = 0;
    for (const std::string& line : lines(view)) {
      // A comparison adds 1 or 0, so this counts lines. With two rows shown it gives 2 passed and
      // 3 waiting, and the blank lines after rows with details match neither.
      pass += line.starts_with("  [PASS] ");
      waiting += line.starts_with("  [ .. ] ");
    }
    EXPECT_EQ(pass, static_cast<size_t>(shown));
    EXPECT_EQ(waiting, static_cast<size_t>(5 - shown));

    ASSERT_EQ(next.kind(), Cmd::Kind::kTimer);
    elapsed += next.Delay();
    const Msg msg = next.Run();
    ASSERT_NE(tui::As<encRevealNextMsg>(msg), nullptr);
    // Replacing next here carries the chain on; after the fifth message it becomes the empty
    // command tested below.
    next = s.send(msg);
  }
  // Five waits of 150 ms. The delays are summed from the commands, not measured by a clock.
  EXPECT_EQ(elapsed, std::chrono::milliseconds(750));
  EXPECT_FALSE(next);
  EXPECT_TRUE(s.m.allDone);
  const std::string view = plain(s.m.View());
  EXPECT_NE(view.find("DOCUMENT ENCRYPTED"), std::string::npos) << view;
  EXPECT_NE(view.find("Encrypted: report.pdf.enc"), std::string::npos) << view;
  EXPECT_EQ(view.find("[ .. ]"), std::string::npos) << view;
}

// ---- Rows from events ----

// Each row is what the run told of its step: "PASS", or "PASS — detail",
// or "SKIP" for a step not told of.
std::vector<std::string> rowTexts(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const encStepInfo& r : stepRows(events)) {
    // The order of the tests matters: a step that didn't pass is "SKIP" even before its detail is
    // considered, and an empty detail leaves out the dash.
    out.push_back(!r.passed ? "SKIP" : r.detail.empty() ? "PASS" : "PASS \xe2\x80\x94 " + r.detail);
  }
  return out;
}

TEST(StepRowsTest, RowsFollowTheEvents) {
  const std::string enc = "dir/report.pdf.enc";
  // A Bundle event between the key and the seal. It has no row of its own, and the expected rows
  // show that the later Seal event still supplies the algorithm.
  std::vector<Event> bundled = found(kBob);
  bundled.push_back({Step::ChooseKey, "active-encrypt", "(org key)"});
  bundled.push_back({Step::Bundle, "dir/report.pdf.vrfy", ""});
  for (Event& e : sealed(enc)) bundled.push_back(std::move(e));
  // The same run without a ChooseKey event, so the third row must read "SKIP" while the rows
  // around it pass.
  std::vector<Event> noChoice = found(kBob);
  for (Event& e : sealed(enc)) noChoice.push_back(std::move(e));
  // A recipient the screen resolved and the pipeline resolved again.
  std::vector<Event> twice = found("Bob@acme.example");
  // The first resolve is told with a capital "Bob" and the second with a small one. The expected
  // row has the small one, so the later event's detail replaces the earlier.
  for (Event& e : encrypted(kBob, "finance-encrypt", enc)) twice.push_back(std::move(e));

  // A std::string, so that "PASS" + d + kAlgorithm concatenates; two plain literals could not be
  // added.
  const std::string d = " \xe2\x80\x94 ";
  const struct {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> rows;
  } cases[] = {
      {"none", {}, {"SKIP", "SKIP", "SKIP", "SKIP", "SKIP"}},
      {"all",
       encrypted(kBob, "finance-encrypt", enc),
       {"PASS" + d + kBob, "PASS", "PASS" + d + "#finance-encrypt", "PASS" + d + kAlgorithm,
        "PASS" + d + "report.pdf.enc"}},
      {"sidecar bundled",
       bundled,
       {"PASS" + d + kBob, "PASS", "PASS" + d + "#active-encrypt", "PASS" + d + kAlgorithm,
        "PASS" + d + "report.pdf.enc"}},
      {"the bundle alone",
       {{Step::Bundle, "a.vrfy", ""}},
       {"SKIP", "SKIP", "SKIP", "PASS", "SKIP"}},
      {"no key chosen",
       noChoice,
       {"PASS" + d + kBob, "PASS", "SKIP", "PASS" + d + kAlgorithm, "PASS" + d + "report.pdf.enc"}},
      // The .enc the pipeline wrote, and the algorithm it sealed with, as it
      // told them.
      {"written elsewhere",
       {{Step::Seal, "out/x.enc", "another-algorithm"}, {Step::Write, "out/x.enc", ""}},
       {"SKIP", "SKIP", "SKIP", "PASS" + d + "another-algorithm", "PASS" + d + "x.enc"}},
      {"resolved twice",
       twice,
       {"PASS" + d + kBob, "PASS", "PASS" + d + "#finance-encrypt", "PASS" + d + kAlgorithm,
        "PASS" + d + "report.pdf.enc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<encStepInfo> rows = stepRows(c.events);
    // Stops the test before rows[0] and rows[4] are read from a list that is too short.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].label, "Resolve recipient DID");
    EXPECT_EQ(rows[4].label, "Write .enc + .meta files");
    EXPECT_EQ(rowTexts(c.events), c.rows);
  }
}

// The key is told of by whoever chose it: the screen when it showed the
// menu or found a single key, the pipeline when the key came from the
// command line. The rows show the run's events, except that a key named on
// the command line shows as it was named.
TEST(StepRowsTest, TheChooserTellsOfTheKey) {
  const std::string enc = "dir/report.pdf.enc";
  const Event finance{Step::ChooseKey, "finance-encrypt", "(dept or personal)"};
  const Event personal{Step::ChooseKey, "0a1b2c3d-encrypt", "(personal \xe2\x80\x94 UUID)"};

  Screen menu = selectScreen();
  (void)menu.send(KeyMsg{"2"});
  // Two events came with the resolved keys, and the screen adds the third when the digit is
  // pressed. An event count of 3 therefore also shows that the first two weren't dropped.
  ASSERT_EQ(menu.m.events.size(), 3u);
  EXPECT_EQ(menu.m.events[2].What, finance.What);
  EXPECT_EQ(menu.m.events[2].Subject, finance.Subject);
  // The detail is the description shown beside the key in the menu, carried over into the event.
  EXPECT_EQ(menu.m.events[2].Detail, finance.Detail);

  Screen only = resolvingScreen();
  (void)only.send(resolved({kThreeKeys[2]}));
  ASSERT_EQ(only.m.events.size(), 3u);
  EXPECT_EQ(only.m.events[2].Subject, personal.Subject);
  EXPECT_EQ(only.m.events[2].Detail, personal.Detail);
  (void)only.send(doneMsg(enc, sealed(enc)));
  // The final message told only of sealing and writing. The key row passes all the same, so the
  // model must append those events to the ones it already has rather than replace them.
  EXPECT_EQ(rowTexts(only.m.events)[2], "PASS \xe2\x80\x94 #0a1b2c3d-encrypt");

  // --key finance: the screen chose nothing; the pipeline told of the
  // choice, and the row names the key as the user did.
  Screen given = start(kBob, "finance");
  (void)given.send(doneMsg(enc, encrypted(kBob, "finance-encrypt", enc)));
  for (int i = 0; i < 5; ++i) (void)given.send(encRevealNextMsg{});
  // The pipeline reported "finance-encrypt", but the model's own keyID keeps the name given at the
  // start, and the row prefers that name.
  EXPECT_EQ(given.m.keyID, "finance");
  const std::string view = plain(given.m.View());
  EXPECT_NE(view.find("  [PASS] Select encryption key \xe2\x80\x94 #finance\n"), std::string::npos)
      << view;
  // A key was named here too, but no event tells that it was chosen. The row must read "[SKIP]":
  // having a keyID is not enough to count the step as passed.
  Screen untold = start(kBob, "finance");
  (void)untold.send(doneMsg(enc, sealed(enc)));
  for (int i = 0; i < 5; ++i) (void)untold.send(encRevealNextMsg{});
  EXPECT_NE(plain(untold.m.View()).find("  [SKIP] Select encryption key\n"), std::string::npos);

  // The summary names the paths of the message, the row the .enc the
  // pipeline told of having written.
  Screen elsewhere = encryptingScreen();
  (void)elsewhere.send(doneMsg(enc, encrypted(kBob, "finance-encrypt", "dir/other.enc")));
  for (int i = 0; i < 5; ++i) (void)elsewhere.send(encRevealNextMsg{});
  // The two paths differ on purpose: the message says report.pdf.enc and the Write event says
  // other.enc, so the row and the summary show which source each one uses.
  const std::string text = plain(elsewhere.m.View());
  EXPECT_NE(text.find("  [PASS] Write .enc + .meta files \xe2\x80\x94 other.enc\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Encrypted: report.pdf.enc"), std::string::npos) << text;
}

// ---- Views ----

const std::string kHeader =
    "   Sealwick Encrypt\n"
    "  Document:  report.pdf\n"
    "\n";
// Joined to kHeader in the initializers of kViewCases, so both strings must stay defined above
// that table.
const std::string kRecipient =
    "  Recipient: bob@acme.example\n"
    "\n";

struct ViewCase {
  std::string name;
  std::function<Screen()> screen;
  std::string text;  // styles stripped, padding trimmed
};
void PrintTo(const ViewCase& c, std::ostream* os) {
  *os << c.name;
}

class ViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewTest, ShowsThePhase) {
  const ViewCase& c = GetParam();
  // The whole text is compared, so the blank lines count as well as the words.
  EXPECT_EQ(plain(c.screen().m.View()), c.text);
}

// A passed row with a detail is followed by an empty line; rows without one, and waiting rows, are
// not. That is why "Resolve recipient DID" is set apart here while "Fetch DID document" sits
// directly on the next row.
const ViewCase kViewCases[] = {
    {"InputEmpty", [] { return inputScreen(); },
     kHeader + "\n"
               "  Recipient: > alice@acme.example or did:web:acme.example\n"
               "\n"
               "\n"
               "  Enter to continue, Esc to cancel"},
    {"InputTyped", [] { return inputScreen("bob@acme"); },
     kHeader + "\n"
               "  Recipient: > bob@acme\n"
               "\n"
               "\n"
               "  Enter to continue, Esc to cancel"},
    {"Resolving", resolvingScreen,
     kHeader + kRecipient +
         "\n"
         "  \u28fe  Resolving recipient...\n"
         "\n"
         "\n"
         "  Press Esc to cancel"},
    {"SelectKey", selectScreen,
     kHeader + kRecipient +
         "\n"
         "  Select encryption key:\n"
         "\n"
         "    [1] #active-encrypt           (org key)\n"
         "\n"
         "    [2] #finance-encrypt          (dept or personal)\n"
         "\n"
         "    [3] #0a1b2c3d-encrypt         (personal \xe2\x80\x94 UUID)\n"
         "\n"
         "\n"
         "\n"
         "  Press 1-3 to select, Esc to cancel"},
    {"Encrypting", encryptingScreen,
     kHeader + kRecipient +
         "\n"
         "  \u28fe  Encrypting...\n"
         "\n"
         "\n"
         "  Press q to cancel"},
    {"Error", [] { return errorScreen(); },
     kHeader + kRecipient +
         "\n"
         "  Error: failed to fetch DID document: refused\n"
         "\n"
         "\n"
         "  Press q to quit"},
    {"StepsHalfRevealed", [] { return doneScreen(2); },
     kHeader + kRecipient +
         "  [PASS] Resolve recipient DID \xe2\x80\x94 bob@acme.example\n"
         "\n"
         "  [PASS] Fetch DID document\n"
         "  [ .. ] Select encryption key\n"
         "  [ .. ] Encrypt document\n"
         "  [ .. ] Write .enc + .meta files\n"},
    // A step the run did not tell of is not shown as passed.
    {"StepNotToldOf",
     [] {
       Screen s = encryptingScreen();
       std::vector<Event> events = found(kBob);
       for (Event& e : sealed("dir/report.pdf.enc")) events.push_back(std::move(e));
       (void)s.send(doneMsg("dir/report.pdf.enc", std::move(events)));
       // Three messages show three rows, and the skipped step uses up one of them: it is revealed
       // as "[SKIP]" in its turn instead of being left out.
       for (int i = 0; i < 3; ++i) (void)s.send(encRevealNextMsg{});
       return s;
     },
     kHeader + kRecipient +
         "  [PASS] Resolve recipient DID \xe2\x80\x94 bob@acme.example\n"
         "\n"
         "  [PASS] Fetch DID document\n"
         "  [SKIP] Select encryption key\n"
         "\n"
         "  [ .. ] Encrypt document\n"
         "  [ .. ] Write .enc + .meta files\n"},
    {"Finished", [] { return doneScreen(5); },
     kHeader + kRecipient +
         "  [PASS] Resolve recipient DID \xe2\x80\x94 bob@acme.example\n"
         "\n"
         "  [PASS] Fetch DID document\n"
         "  [PASS] Select encryption key \xe2\x80\x94 #finance-encrypt\n"
         "\n"
         "  [PASS] Encrypt document \xe2\x80\x94 X25519-HKDF-AES256GCM-v1\n"
         "\n"
         "  [PASS] Write .enc + .meta files \xe2\x80\x94 report.pdf.enc\n"
         "\n"
         "\n"
         "\n"
         "\xe2\x95\xad" +
         [] {
           std::string s;
           // The inside of the box is 30 columns: "Metadata:  report.pdf.meta" takes 26, and there
           // are 2 of padding on each side. The "Encrypted:" line is one shorter and gets one more
           // space.
           for (int i = 0; i < 30; ++i) s += "\xe2\x94\x80";
           return s;
         }() +
         "\xe2\x95\xae\n"
         "\xe2\x94\x82                              \xe2\x94\x82\n"
         "\xe2\x94\x82  Encrypted: report.pdf.enc   \xe2\x94\x82\n"
         "\xe2\x94\x82  Metadata:  report.pdf.meta  \xe2\x94\x82\n"
         "\xe2\x94\x82                              \xe2\x94\x82\n"
         "\xe2\x95\xb0" +
         [] {
           std::string s;
           // Must repeat the count of the top edge, or the expected box would be uneven.
           for (int i = 0; i < 30; ++i) s += "\xe2\x94\x80";
           return s;
         }() +
         "\xe2\x95\xaf\n"
         "\n"
         "    DOCUMENT ENCRYPTED\n"
         "\n"
         "\n"
         "  Press q to quit"},
};

INSTANTIATE_TEST_SUITE_P(All, ViewTest, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return info.param.name; });

// A few frames with their styles: the exact bytes of the title, a passed
// row with its detail, a waiting row, the error block and the banner.
TEST(StyledViewTest, StylesOfTheParts) {
  // Not passed through plain(): the escape sequences themselves are under test. In them 1 means
  // bold, 38;2 sets the text colour and 48;2 the background, each followed by red, green and blue.
  const std::string view = doneScreen(1).m.View();
  EXPECT_TRUE(
      view.starts_with("\x1b[1;38;2;255;255;255;48;2;45;91;142m   Sealwick Encrypt   "
                       "\x1b[0m\n\x1b[38;2;136;136;136m  Document:  report.pdf\x1b[0m\n"))
      << view;
  // Three styles in one row: the mark is bold and coloured, the label has no style, and the dash
  // belongs to the styled detail. Splitting them otherwise would change these bytes.
  EXPECT_NE(view.find("\n  \x1b[1;38;2;0;204;102m[PASS]\x1b[0m Resolve recipient DID"
                      "\x1b[38;2;136;136;136m \xe2\x80\x94 bob@acme.example\x1b[0m\n"),
            std::string::npos)
      << view;
  // In a waiting row the mark and the label have the same colour but are styled apart, with an
  // unstyled space between them.
  EXPECT_NE(view.find("\n  \x1b[38;2;170;170;170m[ .. ]\x1b[0m \x1b[38;2;170;170;170mFetch DID "
                      "document\x1b[0m\n"),
            std::string::npos)
      << view;

  const std::string error = errorScreen("boom").m.View();
  EXPECT_NE(error.find("\x1b[1;38;2;255;68;68m  Error: boom\x1b[0m\n"), std::string::npos) << error;
  // The view ends right after the reset, with no final line break.
  EXPECT_TRUE(error.ends_with("\x1b[38;2;102;102;102m  Press q to quit\x1b[0m")) << error;

  const std::string done = doneScreen(5).m.View();
  // The spaces around the words lie inside the style, so the background colour extends two columns
  // past the text on either side.
  EXPECT_NE(done.find("\n  \x1b[1;38;2;0;204;102;48;2;0;51;0m  DOCUMENT ENCRYPTED  \x1b[0m\n"),
            std::string::npos)
      << done;
  EXPECT_NE(
      done.find("\x1b[38;2;45;91;142m\xe2\x94\x82\x1b[0m  \x1b[1;38;2;91;155;213mEncrypted: "),
      std::string::npos)
      << done;
}

// Text from outside never reaches the terminal as control sequences: a
// file name or recipient could otherwise clear or rewrite the screen. The
// line breaks of a multi-line error stay.
TEST(SafeViewTest, ControlCharactersFromOutsideAreReplaced) {
  auto log = std::make_shared<WorkLog>();
  encryptTUIModel m = newEncryptTUIModel("dir/evil\x1b[2J.pdf", "bob\x1b]0;x\x07@acme.example", "",
                                         "", fakeWork(log));
  (void)m.Update(keysResolvedMsg{{}, errors::New("bad\x1b[1Adocument\n  second line\r")});
  const std::string view = m.View();
  const std::string text = plain(view);
  // The view's own styling leaves only sequences ending in "m". Once they are removed, an escape
  // character still present could only have come from the file name, the recipient or the error.
  EXPECT_EQ(std::regex_replace(view, std::regex("\x1b\\[[0-9;]*m"), "").find('\x1b'),
            std::string::npos)
      << view;
  // Only the control character is replaced, by U+FFFD (the bytes ef bf bd). The "[2J" after it
  // stays as ordinary text, because without the escape it has no effect.
  EXPECT_NE(text.find("  Document:  evil\xef\xbf\xbd[2J.pdf\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Recipient: bob\xef\xbf\xbd]0;x\xef\xbf\xbd@acme.example\n"),
            std::string::npos)
      << text;
  // The line feed is kept and the carriage return replaced. The second line shows four spaces: two
  // from the block's indent and two of its own.
  EXPECT_NE(text.find("  Error: bad\xef\xbf\xbd[1Adocument\n    second line\xef\xbf\xbd\n"),
            std::string::npos)
      << text;
}

// ---- Wrapping ----

struct WrapCase {
  // Width 0 gives 78 error columns, the same as 80 minus the two-space indent. For the other
  // widths, too, errorColumns is the width less 2, as in 40 and 38.
  int width;
  int errorColumns;    // the error's lines, after the two-space indent
  int summaryColumns;  // the summary's lines inside the box
};
void PrintTo(const WrapCase& c, std::ostream* os) {
  *os << "width " << c.width;
}

class WrapTest : public ::testing::TestWithParam<WrapCase> {};

// Long words are cut at exactly the limit, so the widest line shows it.
TEST_P(WrapTest, ErrorAndSummaryWrapToTheirWidths) {
  const WrapCase& c = GetParam();
  // Longer than every limit in the list, so at least one line is filled to the edge: at 118
  // columns it splits into 118, 118 and 64.
  const std::string word(300, 'w');

  Screen e = errorScreen("failed: " + word);
  (void)e.send(tui::WindowSizeMsg{c.width, 24});
  // From the "Error:" line to the empty line after the error.
  std::vector<std::string> errorLines;
  for (const std::string& line : lines(plain(e.m.View()))) {
    // Collecting starts at the "Error:" line and goes on while the last line taken isn't empty, so
    // the empty line that ends the block is taken as well and the rest is ignored.
    if (line.starts_with("  Error:") || (!errorLines.empty() && !errorLines.back().empty())) {
      errorLines.push_back(line);
    }
  }
  // At least the first line, one piece of the long word and the empty line at the end; with fewer,
  // the checks below would have nothing to measure.
  ASSERT_GE(errorLines.size(), 3u);
  ASSERT_EQ(errorLines.back(), "");
  errorLines.pop_back();
  // The long word doesn't fit after "failed:", so it starts on a line of its own and the first
  // line stays short. That is why the measuring loop begins at index 1.
  EXPECT_EQ(errorLines.front(), "  Error: failed:");
  int widest = 0;
  std::string joined;
  for (size_t i = 1; i < errorLines.size(); ++i) {
    ASSERT_TRUE(errorLines[i].starts_with("  ")) << errorLines[i];
    // Takes off the two-space indent, which errorColumns doesn't include.
    widest = std::max(widest, console::DisplayWidth(errorLines[i]) - 2);
    joined += errorLines[i].substr(2);
  }
  EXPECT_EQ(widest, c.errorColumns);
  // Joining the pieces must give the word back exactly: the cut adds no hyphen and loses no
  // character.
  EXPECT_EQ(joined, word);

  Screen d = start("bob@acme.example", "k");
  (void)d.send(tui::WindowSizeMsg{c.width, 24});
  const std::string enc = "dir/" + word + ".enc";
  (void)d.send(doneMsg(enc, encrypted(kBob, "k", enc)));
  for (int i = 0; i < 5; ++i) (void)d.send(encRevealNextMsg{});
  // Stays 0 if no top edge is found, and the comparison below then fails. For width 20 the
  // expected box is 14 + 6 = 20 columns, the full terminal.
  int boxWidth = 0;
  for (const std::string& line : lines(plain(d.m.View()))) {
    if (line.starts_with("\xe2\x95\xad")) boxWidth = console::DisplayWidth(line);
  }
  // Border and two columns of padding on each side.
  EXPECT_EQ(boxWidth, c.summaryColumns + 6);
}

// Below the 40 columns the screen otherwise keeps to, and below the box's
// 46, lines wrap at the terminal's width and the box narrows with it.
INSTANTIATE_TEST_SUITE_P(All, WrapTest,
                         ::testing::Values(WrapCase{0, 78, 72}, WrapCase{20, 18, 14},
                                           WrapCase{30, 28, 24}, WrapCase{40, 38, 34},
                                           WrapCase{46, 44, 40}, WrapCase{120, 118, 112}));

// A terminal of 32 columns: every line of every phase within it, long texts
// wrapped rather than cut, and the summary box whole (equal widths, corners
// at both ends).
TEST(NarrowTerminalTest, EveryLineFitsAndTheBoxStaysWhole) {
  // After "  Recipient: " this would need 13 + 22 = 35 columns, so it can't stay on one line of a
  // 32-column terminal.
  const std::string recipient = "team@127.0.0.1%3A50000";
  std::vector<Screen> screens = {inputScreen(recipient), start(recipient), selectScreen(),
                                 start(recipient, "finance-encrypt"),
                                 errorScreen("failed to fetch DID document: HTTP request failed")};
  Screen done = start(recipient, "finance-encrypt");
  // With its "Encrypted: " label the file name takes 11 + 24 = 35 columns, again more than the
  // terminal has even before the border is counted.
  const std::string enc = "dir/quarterly-report.pdf.enc";
  (void)done.send(doneMsg(enc, encrypted(recipient, "finance-encrypt", enc)));
  for (int i = 0; i < 5; ++i) (void)done.send(encRevealNextMsg{});
  screens.push_back(done);
  for (Screen& s : screens) {
    (void)s.send(tui::WindowSizeMsg{32, 24});
    const std::string view = s.m.View();
    for (const std::string& line : lines(view)) {
      EXPECT_LE(console::DisplayWidth(line), 32) << line << "\n" << plain(view);
    }
  }
  const std::string text = plain(done.m.View());
  EXPECT_NE(text.find("team@127.0.0.1%3A50000"), std::string::npos) << text;
  std::vector<std::string> box;
  for (const std::string& line : lines(done.m.View())) {
    const std::string p = plain(line);
    if (p.starts_with("\xe2\x95\xad") || p.starts_with("\xe2\x94\x82") ||
        p.starts_with("\xe2\x95\xb0")) {
      box.push_back(line);
    }
  }
  ASSERT_GE(box.size(), 5u) << text;
  EXPECT_TRUE(plain(box.front()).ends_with("\xe2\x95\xae")) << text;
  EXPECT_TRUE(plain(box.back()).starts_with("\xe2\x95\xb0")) << text;
  EXPECT_TRUE(plain(box.back()).ends_with("\xe2\x95\xaf")) << text;
  for (const std::string& line : box) {
    EXPECT_EQ(console::DisplayWidth(line), console::DisplayWidth(box.front())) << text;
  }
  EXPECT_NE(text.find("quarterly-report.pdf.enc"), std::string::npos) << text;
}

// What the screen leaves on the terminal once it has closed, and the status.
TEST(ScreenOutcomeTest, ResultErrorOrNothing) {
  Screen done = doneScreen(5);
  ScreenOutcome o = screenOutcome(done.m);
  // The full paths are printed here, directory included, while the box on the screen shows just
  // the file names.
  EXPECT_EQ(o.out, "Encrypted: dir/report.pdf.enc\nMetadata:  dir/report.pdf.meta\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);

  // Quit before the rows were all shown: the files are written all the same.
  o = screenOutcome(doneScreen(1).m);
  // The outcome depends on the finished encryption and not on revealed, which is 1 at this point.
  EXPECT_EQ(o.out, "Encrypted: dir/report.pdf.enc\nMetadata:  dir/report.pdf.meta\n");

  o = screenOutcome(errorScreen("no encryption keys found for did:web:a.example").m);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Error: no encryption keys found for did:web:a.example\n");
  // An error is the case tested here that gives a status other than 0, and its text goes to err
  // with out left empty.
  EXPECT_EQ(o.status, 1);
  // Text from outside can't repaint the terminal there either.
  o = screenOutcome(errorScreen("key 'x\x1b[2J' not found in DID document\n  second line").m);
  EXPECT_EQ(o.err, "Error: key 'x\xef\xbf\xbd[2J' not found in DID document\n  second line\n");

  for (Screen s : {inputScreen("typed"), resolvingScreen(), selectScreen(), encryptingScreen()}) {
    o = screenOutcome(s.m);
    // Joining the two strings checks both for emptiness at once. Quitting before there is a result
    // or an error is silent and isn't counted as a failure.
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_EQ(o.status, 0);
  }
}

// Many keys: from ten on a number is typed and Enter chooses it, so keys
// 10 and up can be chosen; on a 30-line screen the list scrolls (the keys
// go up and down, and typing a number brings its key into view) and the
// hint stays on the screen.
std::vector<RecipientKey> manyKeys(size_t n) {
  std::vector<RecipientKey> keys;
  // Counts from 1 so that a key's name holds its menu number: typing 12 must choose
  // "key12-encrypt".
  for (size_t i = 1; i <= n; ++i) {
    keys.push_back({"key" + std::to_string(i) + "-encrypt", "multibase", "z" + std::to_string(i),
                    "(dept or personal)"});
  }
  return keys;
}

TEST(ManyKeysTest, TwoDigitNumbersAreTypedWithEnter) {
  struct Case {
    size_t keys;
    // Each entry is sent as one key press, so the number 12 is written as "1", "2" and "enter".
    std::vector<std::string> typed;
    std::string chosen;  // "" while the menu stays
  } cases[] = {
      {12, {"1"}, ""},
      {12, {"1", "2", "enter"}, "key12-encrypt"},
      {12, {"1", "enter"}, "key1-encrypt"},
      {12, {"1", "3", "enter"}, ""},  // past the list: nothing, the number is cleared
      {12, {"1", "3", "enter", "7", "enter"}, "key7-encrypt"},
      {12, {"1", "9", "backspace", "1", "enter"}, "key11-encrypt"},
      {12, {"0", "enter"}, ""},
      {12, {"enter"}, ""},
      {64, {"6", "4", "enter"}, "key64-encrypt"},
      {64, {"6", "4", "1", "enter"}, "key64-encrypt"},  // no third digit
      {9, {"9"}, "key9-encrypt"},                       // up to nine: one key press
  };
  // With 12 keys a lone "1" could still become 10, 11 or 12, so the menu waits; with 9 keys a
  // digit is complete and chooses at once. A third digit is dropped, so 6, 4, 1 and Enter choose
  // key 64.
  for (const Case& c : cases) {
    std::string trace = std::to_string(c.keys) + " keys:";
    for (const std::string& k : c.typed) trace += " " + k;
    SCOPED_TRACE(trace);
    Screen s = resolvingScreen();
    (void)s.send(keysResolvedMsg{manyKeys(c.keys), nullptr});
    for (const std::string& k : c.typed) (void)s.send(KeyMsg{k});
    // An empty chosen stands for two facts together: the menu is still up and no key ID has been
    // set.
    EXPECT_EQ(s.m.phase, c.chosen.empty() ? phaseSelectKey : phaseEncrypting);
    EXPECT_EQ(s.m.keyID, c.chosen);
  }
}

TEST(ManyKeysTest, LongListsScrollWithinTheScreen) {
  Screen s = resolvingScreen();
  (void)s.send(tui::WindowSizeMsg{80, 30});
  (void)s.send(keysResolvedMsg{manyKeys(64), nullptr});
  // Counts line breaks plus one, since the last line has none after it. Inside this test the name
  // hides the lines() function above.
  auto lines = [&] {
    const std::string view = plain(s.m.View());
    return static_cast<size_t>(std::count(view.begin(), view.end(), '\n')) + 1;
  };
  auto shows = [&](const std::string& text) {
    return plain(s.m.View()).find(text) != std::string::npos;
  };
  EXPECT_LE(lines(), 30u);
  EXPECT_TRUE(shows("[1] #key1-encrypt"));
  EXPECT_FALSE(shows("[64] #key64-encrypt"));
  EXPECT_TRUE(shows("more"));
  // The underscore marks where the number is typed, and the range in the hint follows the number
  // of keys.
  EXPECT_TRUE(shows("Key: _  (1-64, then Enter; Esc to cancel)"));

  (void)s.send(KeyMsg{"4"});
  (void)s.send(KeyMsg{"0"});
  EXPECT_LE(lines(), 30u);
  // Typing 40 without Enter scrolls the list but doesn't choose, so the menu is still there for
  // the next checks.
  EXPECT_TRUE(shows("[40] #key40-encrypt"));
  EXPECT_TRUE(shows("Key: 40_"));
  // More page presses may be sent than the list needs; it has to stop with the last key in view.
  for (int i = 0; i < 10; ++i) (void)s.send(KeyMsg{"pgdown"});
  EXPECT_LE(lines(), 30u);
  EXPECT_TRUE(shows("[64] #key64-encrypt"));
  // 100 presses are more than the 64 keys, so the list must also stop at the top rather than
  // scroll past it.
  for (int i = 0; i < 100; ++i) (void)s.send(KeyMsg{"up"});
  EXPECT_TRUE(shows("[1] #key1-encrypt"));
  EXPECT_LE(lines(), 30u);

  // A list that fits is shown whole, as before.
  Screen few = resolvingScreen();
  (void)few.send(tui::WindowSizeMsg{80, 30});
  (void)few.send(keysResolvedMsg{kThreeKeys, nullptr});
  // The other screen was never told a size, so equal texts show that a height of 30 adds no scroll
  // hint and drops no line when three keys fit.
  EXPECT_EQ(plain(few.m.View()), plain(selectScreen().m.View()));
}

}  // namespace
}  // namespace sealwick::encryptcmd
