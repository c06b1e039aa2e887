// SPDX-License-Identifier: Apache-2.0
// The interactive encryption screen: the recipient field, a spinner while
// the recipient's keys are resolved, a numbered key menu, a spinner while the
// pipeline runs, then the steps revealed one by one and a boxed summary (or
// the error). The state is one value, encryptTUIModel; Update and View are
// pure functions of it and of one message, so tests drive them directly.
// The network and the pipeline run as background commands that each hand back
// one message; what they run is a field of the model, so tests put fakes in.
// The recipient's document is fetched once: the keys the menu offers are the
// ones the pipeline seals to. The step rows are drawn from the encryptor's
// own events, which each message carries, as plain and verbose mode print
// theirs: every mode tells what happened from the same source.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "encryptor/encrypt.h"
#include "encryptor/recipient.h"
#include "errors/errors.h"
#include "modes.h"
#include "tui/command.h"
#include "tui/spinner.h"
#include "tui/style.h"
#include "tui/textfield.h"

namespace sealwick::encryptcmd {

enum Phase {
  phaseInput = 0,
  phaseResolving = 1,
  phaseSelectKey = 2,
  phaseEncrypting = 3,
  phaseDone = 4,
};

// A row of the step list, shown once the run has succeeded; passed when the
// run told of its step.
struct encStepInfo {
  std::string label;
  std::string detail;
  bool passed = false;
};

struct keysResolvedMsg {
  std::vector<encryptor::RecipientKey> keys;
  errors::Error err;
  encryptor::ResolvedRecipient who = {};      // whose keys they are
  std::vector<encryptor::Event> events = {};  // Resolve, Fetch as far as they came
};

struct encryptDoneMsg {
  std::string encPath;
  std::string metaPath;
  errors::Error err;
  // What the pipeline left out (a sidecar it could not read); said on
  // standard error once the screen has closed.
  std::vector<std::string> warnings;
  // The pipeline's steps, as far as it came.
  std::vector<encryptor::Event> events = {};
};

struct encRevealNextMsg {};

// What the encryption is asked to do. Once the screen has resolved the
// recipient, `who` and `key` say whom and which key, and the document is not
// fetched again; with a key given on the command line they are unset and
// the pipeline resolves the recipient itself.
struct EncryptJob {
  std::string filePath;
  std::string recipient;
  std::string keyID;
  std::string profile;
  std::optional<encryptor::ResolvedRecipient> who;
  std::optional<encryptor::RecipientKey> key;
};

// The work behind the two background commands.
struct ScreenWork {
  std::function<keysResolvedMsg(const std::string& recipient)> resolve;
  std::function<encryptDoneMsg(const EncryptJob& job)> encrypt;
};

// The recipient's DID document fetched (its server checked against roots)
// and its keys listed; errors as the screen shows them.
keysResolvedMsg resolveRecipientKeys(const std::string& recipient, const http::TLSRoots& roots);
// The pipeline with the default output paths. It never reads the terminal
// nor writes to it: should it come to a key menu, there is no answer.
encryptDoneMsg encryptFile(const EncryptJob& job, const Environment& env);
// The real work: the two functions above, in the program's environment.
ScreenWork DefaultWork(const Environment& env);

tui::Cmd resolveKeys(const std::string& recipient, const ScreenWork& work);
tui::Cmd runEncrypt(const EncryptJob& job, const ScreenWork& work);
// encRevealNextMsg after 150 ms.
tui::Cmd encRevealNext();

inline constexpr std::chrono::milliseconds kRevealInterval{150};
inline constexpr int kSteps = 5;
inline constexpr int kRecipientLimit = 256;
inline constexpr int kRecipientWidth = 50;
// Up to this many keys one digit chooses at once; from ten on the number is
// typed and Enter chooses.
inline constexpr size_t kOneDigitKeys = 9;
// Columns of the summary box beyond its text: padding and border.
inline constexpr int kBoxFrame = 6;

inline const tui::Style titleStyle =
    tui::Style().Bold().Foreground(tui::Rgb(0xFFFFFF)).Background(tui::Rgb(0x2D5B8E)).Padding(0, 2);
inline const tui::Style subtitleStyle =
    tui::Style().Foreground(tui::Rgb(0x888888)).Margin({.bottom = 1});
inline const tui::Style successStyle = tui::Style().Bold().Foreground(tui::Rgb(0x00CC66));
inline const tui::Style errorStyle = tui::Style().Bold().Foreground(tui::Rgb(0xFF4444));
inline const tui::Style dimStyle = tui::Style().Foreground(tui::Rgb(0xAAAAAA));
inline const tui::Style labelStyle = tui::Style().Bold().Foreground(tui::Rgb(0x5B9BD5));
inline const tui::Style boxStyle =
    tui::Style().Border(tui::Rgb(0x2D5B8E)).Padding(1, 2).Margin({.top = 1});
inline const tui::Style bannerStyle =
    tui::Style().Bold().Foreground(tui::Rgb(0x00CC66)).Background(tui::Rgb(0x003300)).Padding(0, 2);
inline const tui::Style hintStyle = tui::Style().Foreground(tui::Rgb(0x666666)).Margin({.top = 1});
inline const tui::Style spinnerStyle = tui::Style().Foreground(tui::Rgb(0x2D5B8E));

struct encryptTUIModel {
  std::string filePath;
  std::string recipient;
  std::string keyID;
  std::string profile;
  int phase = phaseInput;
  tui::Spinner spinner{spinnerStyle};
  tui::TextField textInput;
  std::vector<encryptor::RecipientKey> keys;
  encryptor::ResolvedRecipient who;  // set with keys
  std::string encPath;
  std::string metaPath;
  errors::Error err;
  std::vector<std::string> warnings;
  // What the run did, in order: the resolve's events, the key the screen
  // chose (ChooseKey, when it chose), the pipeline's.
  std::vector<encryptor::Event> events;
  std::vector<encStepInfo> steps;  // from events, once the run has succeeded
  int revealed = 0;
  bool allDone = false;
  int width = 0;
  int height = 0;      // rows of the terminal; 0 until known
  std::string choice;  // digits typed at a menu of ten keys or more
  size_t menuTop = 0;  // the first menu entry shown when the list scrolls

  ScreenWork work;
  tui::Cmd first;  // what Init starts

  tui::Cmd Init() const { return first; }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  // The key menu's hint, and its rows as far as they fit below `above`.
  std::string menuHint() const;
  std::string menuRows(const std::string& above) const;

 private:
  // The encryption of the key chosen (keys[chosen]), or of keyID when the
  // screen resolved nothing.
  tui::Cmd encrypt(std::optional<size_t> chosen);
  std::string view() const;  // before fitting to the width
};

encryptTUIModel newEncryptTUIModel(const std::string& filePath, const std::string& recipient,
                                   const std::string& keyID, const std::string& profile,
                                   ScreenWork work);

// The five rows as events tell them: a row is passed once its step was told
// of (Bundle and Seal both count for "Encrypt document"), its detail taken
// from that event; a step told twice (a recipient the pipeline resolved
// again) shows the last telling.
std::vector<encStepInfo> stepRows(const std::vector<encryptor::Event>& events);

// The model's rows after a successful run: its events' rows, the key shown
// as the user named it when it came from the command line.
void populateSteps(encryptTUIModel& m);

// Runs the screen on the terminal until the user leaves, then leaves its
// outcome on the terminal: the result lines on standard output, or the error
// on standard error. Returns the exit status: 1 when the screen ended on an
// error (its own failure, reported as "TUI error: ...", included), else 0
// (encrypted, or left before encryption ended). The end of the terminal's
// input counts as leaving. When a signal ended it, the terminal is put back
// and the process dies of that signal. Work still running is abandoned and
// no file it was writing is left behind; the caller should end the process
// without waiting for it.
int runEncryptTUI(const std::string& filePath, const std::string& recipient,
                  const std::string& keyID, const std::string& profile, const Environment& env,
                  tui::ColorProfile colors = tui::ColorProfile::TrueColor);

// What stays on the terminal once the screen has closed, and the status.
struct ScreenOutcome {
  std::string out;  // for standard output
  std::string err;  // for standard error
  int status = 0;
};
ScreenOutcome screenOutcome(const encryptTUIModel& m);

// The frame fitted to a terminal `width` columns wide (0: unknown, as it
// is): lines wider than the terminal are wrapped, not cut.
std::string fitToWidth(const std::string& frame, int width);

}  // namespace sealwick::encryptcmd
