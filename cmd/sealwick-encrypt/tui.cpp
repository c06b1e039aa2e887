// SPDX-License-Identifier: Apache-2.0
// The interactive encryption screen: its update, its view, its background
// work and the run on the terminal.
#include "tui.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "console/wrap.h"
#include "encryptor/bundle.h"
#include "encryptor/encrypt.h"
#include "fileio/fileio.h"
#include "modes.h"
#include "text/format.h"
#include "text/strings.h"
#include "tui/keys.h"
#include "tui/program.h"

namespace sealwick::encryptcmd {

namespace {

// Drives the encryption screen as a state machine: each message goes through Update, which changes
// the model and returns the next command, and View draws the model as it stands. The path runs
// from the recipient field through resolving, a key menu when there are several keys, and
// encrypting to the done phase. Slow work runs in background commands that report back with
// keysResolvedMsg or encryptDoneMsg. The events they carry are gathered in the model and become
// the step rows. After the screen closes, runEncryptTUI abandons unfinished writes before it
// prints the outcome.
const char* const kStepLabels[kSteps] = {"Resolve recipient DID", "Fetch DID document",
                                         "Select encryption key", "Encrypt document",
                                         "Write .enc + .meta files"};

const std::string kDash = "\xe2\x80\x94";  // —

// Text from outside (file names, arguments, DID documents, errors) goes on
// the screen without control characters, which could move the cursor or
// rewrite what is shown. Line breaks of multi-line errors stay.
std::string safe(std::string_view text) {
  return encryptor::Printable(text);
}

std::string safeLines(std::string_view text) {
  std::string out;
  for (size_t start = 0;;) {
    // Each line is cleaned by itself and the break put back afterwards, so the line breaks never
    // pass through safe. The last piece, which may be empty, ends the loop.
    const size_t nl = text.find('\n', start);
    out += safe(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

// The error indented by two spaces, within the terminal's width also when
// it is narrower than the screen's usual minimum of 40 columns.
std::string wrapError(const std::string& text, int width) {
  // An unknown width (0 or less) is left to WrapIndent. With the minimum of 40, a terminal of 30
  // columns fails this test: the text is wrapped at 28 and each line gets its two spaces back,
  // which makes 30 again.
  if (width <= 0 || width >= console::Width(width)) return console::WrapIndent(text, width, "  ");
  if (text.empty()) return "";
  std::string out = "  ";
  for (char c : console::Wrap(text, std::max(1, width - 2))) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

// Null for a message that is not a key. The result points at the name inside the message, so it
// must not be kept longer than the message.
const std::string* keyName(const tui::Msg& msg) {
  const auto* k = tui::As<tui::KeyMsg>(msg);
  return k != nullptr ? &k->name : nullptr;
}

bool isKey(const tui::Msg& msg, std::initializer_list<std::string_view> names) {
  const std::string* name = keyName(msg);
  if (name == nullptr) return false;
  for (std::string_view n : names) {
    if (*name == n) return true;
  }
  return false;
}

// The menu entry a key names (1 to count), or 0.
size_t menuChoice(const tui::Msg& msg, size_t count) {
  const std::string* name = keyName(msg);
  // Nine digits at most keep n below 1,000,000,000, so the sum below can't overflow. With a count
  // of 15, "12" gives 12, while "0", "16" and names such as "enter" give 0.
  if (name == nullptr || name->empty() || name->size() > 9) return 0;
  size_t n = 0;
  for (char c : *name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n >= 1 && n <= count ? n : 0;
}

}  // namespace

keysResolvedMsg resolveRecipientKeys(const std::string& recipient, const http::TLSRoots& roots) {
  std::vector<encryptor::Event> events;
  auto found = encryptor::FindRecipient(
      recipient, roots, [&events](const encryptor::Event& e) { events.push_back(e); });
  if (found) return {std::move(found->Keys), nullptr, std::move(found->Who), std::move(events)};
  const encryptor::RecipientError& e = found.error();
  errors::Error err = e.Err;
  // An invalid recipient keeps its error as it came, while the other two kinds are reworded for
  // the screen. The events are returned with a failure too.
  switch (e.What) {
    case encryptor::RecipientError::Kind::Invalid:
      break;
    case encryptor::RecipientError::Kind::Fetch:
      err = errors::Newf("failed to fetch DID document: %v", e.Err);
      break;
    case encryptor::RecipientError::Kind::NoKeys:
      err = errors::Newf("no encryption keys found for %s", e.DID);
      break;
  }
  return {{}, std::move(err), {}, std::move(events)};
}

encryptDoneMsg encryptFile(const EncryptJob& job, const Environment& env) {
  // The screen owns the terminal: no progress line is printed, and a menu
  // the pipeline might come to gets no answer.
  encryptor::Options options;
  options.Home = env.Home;
  options.Roots = env.Roots;
  std::vector<encryptor::Event> events;
  options.OnEvent = [&events](const encryptor::Event& e) { events.push_back(e); };
  auto run = [&]() -> errors::Result<encryptor::Outputs> {
    // Both parts are needed to seal without resolving again. If either is unset, Encrypt starts
    // from the recipient's text and the key ID; otherwise the output paths are planned here first,
    // because SealFor takes them as an argument.
    if (!job.who || !job.key) {
      return encryptor::Encrypt(job.filePath, job.recipient, job.keyID, "", job.profile, options);
    }
    auto to = encryptor::PlanOutputs(job.filePath, "");
    if (!to) return errors::Fail(to.error());
    return encryptor::SealFor(job.filePath, *to, *job.who, *job.key, job.profile, options);
  };
  auto out = run();
  if (!out) return {"", "", out.error(), {}, std::move(events)};
  if (!out->SenderWarning.empty()) out->Warnings.insert(out->Warnings.begin(), out->SenderWarning);
  return {out->EncryptedPath, out->MetadataPath, nullptr, std::move(out->Warnings),
          std::move(events)};
}

ScreenWork DefaultWork(const Environment& env) {
  // Both functions hold copies of what they use from env, because they are called later and must
  // not depend on the caller's object still being there.
  return {[roots = env.Roots](const std::string& recipient) {
            return resolveRecipientKeys(recipient, roots);
          },
          [env](const EncryptJob& job) { return encryptFile(job, env); }};
}

tui::Cmd resolveKeys(const std::string& recipient, const ScreenWork& work) {
  // The function and the recipient are copied into the command, so the background work shares
  // nothing with the model, which Update may change meanwhile.
  return tui::Background(
      [resolve = work.resolve, recipient]() -> tui::Msg { return resolve(recipient); });
}

tui::Cmd runEncrypt(const EncryptJob& job, const ScreenWork& work) {
  return tui::Background([encrypt = work.encrypt, job]() -> tui::Msg { return encrypt(job); });
}

tui::Cmd encRevealNext() {
  return tui::Tick(kRevealInterval, encRevealNextMsg{});
}

encryptTUIModel newEncryptTUIModel(const std::string& filePath, const std::string& recipient,
                                   const std::string& keyID, const std::string& profile,
                                   ScreenWork work) {
  tui::FieldOptions field;
  field.placeholder =
      std::string(encryptor::kExampleEmail) + " or " + std::string(encryptor::kExampleDID);
  field.charLimit = kRecipientLimit;
  field.width = kRecipientWidth;

  encryptTUIModel m;
  m.filePath = filePath;
  m.recipient = recipient;
  m.keyID = keyID;
  m.profile = profile;
  m.textInput = tui::TextField(std::move(field));
  m.work = std::move(work);
  m.steps = stepRows({});

  // Phase and first command are set as a pair, since Update accepts a result only in a phase that
  // expects it: an encryptDoneMsg arriving in phaseResolving would be dropped. The work must
  // already be in the model here, as the commands copy their function from it.
  if (recipient.empty()) {
    m.phase = phaseInput;
    m.first = m.textInput.Focus();
  } else if (!keyID.empty()) {
    m.phase = phaseEncrypting;
    m.first = tui::Batch(
        {m.spinner.Tick(), runEncrypt({filePath, recipient, keyID, profile, {}, {}}, m.work)});
  } else {
    m.phase = phaseResolving;
    m.first = tui::Batch({m.spinner.Tick(), resolveKeys(recipient, m.work)});
  }
  return m;
}

std::vector<encStepInfo> stepRows(const std::vector<encryptor::Event>& events) {
  using encryptor::Step;
  std::vector<encStepInfo> rows;
  // All five rows exist from the start, unpassed, so the fixed indexes below are valid whatever
  // events arrive. Resolve and Seal alone, for example, mark rows 0 and 3 and leave the other
  // three unpassed.
  for (const char* label : kStepLabels) rows.push_back({label, "", false});
  for (const encryptor::Event& e : events) {
    switch (e.What) {
      case Step::Resolve:
        // The recipient as given, not the DID it resolved to.
        rows[0] = {kStepLabels[0], e.Detail, true};
        break;
      case Step::Fetch:
        rows[1] = {kStepLabels[1], "", true};
        break;
      case Step::ChooseKey:
        rows[2] = {kStepLabels[2], e.Subject.empty() ? "" : "#" + e.Subject, true};
        break;
      case Step::Bundle:
        // The sidecar goes in as part of the encryption; Seal names it.
        rows[3].passed = true;
        break;
      case Step::Seal:
        rows[3] = {kStepLabels[3], e.Detail, true};
        break;
      case Step::Write:
        rows[4] = {kStepLabels[4], e.Subject.empty() ? "" : fileio::BaseName(e.Subject), true};
        break;
    }
  }
  return rows;
}

void populateSteps(encryptTUIModel& m) {
  m.steps = stepRows(m.events);
  // A key step that no event told of stays without a detail, so a key ID alone never makes the row
  // look passed.
  if (!m.keyID.empty() && m.steps[2].passed) m.steps[2].detail = "#" + m.keyID;
}

tui::Cmd encryptTUIModel::Update(const tui::Msg& msg) {
  // A resize can arrive in any phase, so it is handled before the phases are told apart. View
  // reads the new size when it draws next.
  if (const auto* size = tui::As<tui::WindowSizeMsg>(msg)) {
    width = size->columns;
    height = size->rows;
    return {};
  }

  switch (phase) {
    case phaseInput: {
      if (isKey(msg, {"esc", "ctrl+c"})) return tui::Quit();
      if (isKey(msg, {"enter"})) {
        const std::string typed(text::TrimSpace(textInput.Value()));
        if (typed.empty()) return {};
        recipient = typed;
        phase = phaseResolving;
        return tui::Batch({spinner.Tick(), resolveKeys(recipient, work)});
      }
      return textInput.Update(msg);
    }

    case phaseResolving: {
      if (const auto* r = tui::As<keysResolvedMsg>(msg)) {
        events.insert(events.end(), r->events.begin(), r->events.end());
        // An empty list counts as an error even when none was reported. The key menu relies on
        // this: it takes keys.size() - 1 when scrolling and reads the first row when drawing, and
        // both need at least one key.
        if (r->err || r->keys.empty()) {
          err = r->err ? r->err : errors::Newf("no encryption keys found for %s", recipient);
          phase = phaseDone;
          allDone = true;
          return {};
        }
        keys = r->keys;
        who = r->who;
        // A single key leaves nothing to choose, so the menu is skipped. The argument is an index
        // into keys, not a menu number.
        if (keys.size() == 1) return encrypt(0);
        phase = phaseSelectKey;
        return {};
      }
      // The command the spinner returns is passed on to keep it turning. The key menu drops
      // spinner ticks, so encrypt asks for a new one when it begins.
      if (tui::As<tui::SpinnerTickMsg>(msg)) return spinner.Update(msg);
      if (isKey(msg, {"esc", "ctrl+c"})) return tui::Quit();
      return {};
    }

    case phaseSelectKey: {
      if (isKey(msg, {"esc", "ctrl+c"})) return tui::Quit();
      auto choose = [&](size_t n) { return encrypt(n - 1); };
      const std::string* name = keyName(msg);
      if (name == nullptr) return {};
      // A list longer than the screen scrolls.
      constexpr size_t kPage = 10;
      if (*name == "up" || *name == "pgup") {
        // The step is cut to what is left, because menuTop is unsigned and would wrap around below
        // zero: from entry 4, a page up subtracts 4 rather than 10.
        menuTop -= std::min(menuTop, *name == "up" ? size_t{1} : kPage);
        return {};
      }
      if (*name == "down" || *name == "pgdown") {
        // The last key is the furthest start: with 23 keys, a page down from 15 would reach 25 and
        // stops at 22. menuRows limits the start further so that its window stays full.
        menuTop = std::min(menuTop + (*name == "down" ? 1 : kPage), keys.size() - 1);
        return {};
      }
      if (keys.size() <= kOneDigitKeys) {
        if (const size_t n = menuChoice(msg, keys.size()); n > 0) return choose(n);
        return {};
      }
      // Ten keys or more: the number is typed, then Enter.
      if (*name == "enter") {
        // The typed digits are wrapped as a key so that the same range check serves both kinds of
        // menu. They are cleared whatever the result, so a number out of range starts over.
        const size_t n = menuChoice(tui::KeyMsg{choice}, keys.size());
        choice.clear();
        if (n > 0) return choose(n);
        return {};
      }
      if (*name == "backspace") {
        if (!choice.empty()) choice.pop_back();
        return {};
      }
      // No more digits are taken than the key count has. With 12 keys, typing 1 and then 2 moves
      // the view to index 0 and then 11, and a third digit is ignored.
      if (name->size() == 1 && (*name)[0] >= '0' && (*name)[0] <= '9' &&
          choice.size() < std::to_string(keys.size()).size()) {
        choice += *name;
        // The entry typed so far comes into view.
        if (const size_t n = menuChoice(tui::KeyMsg{choice}, keys.size()); n > 0) menuTop = n - 1;
      }
      return {};
    }

    // Encrypting and done share a handler because the reveal messages arrive after the result has
    // already moved the phase to done.
    case phaseEncrypting:
    case phaseDone: {
      if (tui::As<tui::SpinnerTickMsg>(msg)) return spinner.Update(msg);
      if (const auto* d = tui::As<encryptDoneMsg>(msg)) {
        encPath = d->encPath;
        metaPath = d->metaPath;
        warnings = d->warnings;
        events.insert(events.end(), d->events.begin(), d->events.end());
        phase = phaseDone;
        // A failure is shown at once, with no steps revealed; the rows are filled and the reveal
        // is started only after a success.
        if (d->err) {
          err = d->err;
          allDone = true;
          return {};
        }
        populateSteps(*this);
        return encRevealNext();
      }
      if (tui::As<encRevealNextMsg>(msg)) {
        // Each message uncovers one row. The fifth raises revealed from 4 to 5, asks for no
        // further message and falls through to allDone, so the summary box appears together with
        // the last row.
        if (revealed < kSteps) {
          ++revealed;
          if (revealed < kSteps) return encRevealNext();
        }
        allDone = true;
        return {};
      }
      if (isKey(msg, {"q", "esc", "ctrl+c"})) return tui::Quit();
      return {};
    }
  }
  return {};
}

tui::Cmd encryptTUIModel::encrypt(std::optional<size_t> chosen) {
  EncryptJob job{filePath, recipient, keyID, profile, {}, {}};
  if (chosen) {
    // The ID is stored twice on purpose: the job's copy goes to the pipeline, the model's copy
    // labels the key row later. Callers pass an index already checked against keys.
    keyID = job.keyID = keys[*chosen].KeyID;
    // The screen chose, not the pipeline: the choice is the screen's to tell.
    events.push_back({encryptor::Step::ChooseKey, keys[*chosen].KeyID, keys[*chosen].Label});
    // Sealed to the key as the screen read it; a recipient not known by
    // its DID is resolved again by the pipeline.
    if (!who.DID.empty()) {
      job.who = who;
      job.key = keys[*chosen];
    }
  }
  phase = phaseEncrypting;
  return tui::Batch({spinner.Tick(), runEncrypt(job, work)});
}

std::string fitToWidth(const std::string& frame, int width) {
  if (width <= 0) return frame;
  std::string out;
  for (size_t start = 0;;) {
    const size_t nl = frame.find('\n', start);
    const std::string_view line =
        std::string_view(frame).substr(start, nl == std::string::npos ? nl : nl - start);
    // Width is measured in display columns, line by line. Lines that fit are copied unchanged, and
    // the frame's own line breaks are kept.
    out += console::DisplayWidth(line) > width ? console::Wrap(line, width) : std::string(line);
    if (nl == std::string::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

std::string encryptTUIModel::View() const {
  return fitToWidth(view(), width);
}

std::string encryptTUIModel::view() const {
  std::string out = titleStyle.Render(" Sealwick Encrypt ") + "\n";
  out += subtitleStyle.Render(text::Format("  Document:  %s", safe(fileio::BaseName(filePath)))) +
         "\n";

  // The field itself shows the recipient in this phase, so the frame ends before the fixed
  // recipient line is added.
  if (phase == phaseInput) {
    out += "\n  Recipient: " + textInput.View() + "\n";
    out += hintStyle.Render("\n  Enter to continue, Esc to cancel");
    return out;
  }

  out += subtitleStyle.Render(text::Format("  Recipient: %s", safe(recipient))) + "\n";
  switch (phase) {
    case phaseResolving:
      out += text::Format("\n  %s Resolving recipient...\n", spinner.View());
      out += hintStyle.Render("\n  Press Esc to cancel");
      break;

    case phaseSelectKey:
      out += "\n  Select encryption key:\n\n";
      // menuRows counts the lines already in the frame, so whatever stands above the menu must be
      // appended before this call.
      out += menuRows(out);
      out += hintStyle.Render(menuHint());
      break;

    case phaseEncrypting:
      out += text::Format("\n  %s Encrypting...\n", spinner.View());
      out += hintStyle.Render("\n  Press q to cancel");
      break;

    case phaseDone:
      if (err) {
        // The order matters: the text is cleaned first, so that escaping can't lengthen lines
        // already wrapped, and styled last, so that the style's own control sequences aren't
        // escaped.
        const std::string text = safeLines(text::Format("Error: %v", err));
        out += errorStyle.Render("\n" + wrapError(text, width)) + "\n";
        out += hintStyle.Render("\n  Press q to quit");
        break;
      }
      for (size_t i = 0; i < steps.size(); ++i) {
        const encStepInfo& s = steps[i];
        // With revealed at 2, rows 0 and 1 show their result and rows 2 to 4 are still drawn as
        // pending.
        if (static_cast<int>(i) >= revealed) {
          out += "  " + dimStyle.Render("[ .. ]") + " " + dimStyle.Render(s.label) + "\n";
          continue;
        }
        // The list shows only after a run that succeeded, which told of
        // every step; a step it did not tell of is not claimed as passed.
        if (!s.passed) {
          out += "  " + dimStyle.Render("[SKIP]") + " " + subtitleStyle.Render(s.label) + "\n";
          continue;
        }
        const std::string detail =
            s.detail.empty() ? "" : subtitleStyle.Render(" " + kDash + " " + safe(s.detail));
        out += "  " + successStyle.Render("[PASS]") + " " + s.label + detail + "\n";
      }
      if (allDone) {
        // The box is the summary plus its padding and border; a terminal
        // narrower than that gets a narrower box rather than a cut one.
        int summaryWidth = console::Inset(width);
        // The frame takes 6 columns, so on a terminal 30 columns wide a summary wider than 24 is
        // reduced to 24. The lower bound of 1 keeps the wrap width positive on terminals of 6
        // columns or fewer.
        if (width > 0 && summaryWidth + kBoxFrame > width) {
          summaryWidth = std::max(1, width - kBoxFrame);
        }
        const std::string summary = console::WrapIndent(
            text::Format("Encrypted: %s\nMetadata:  %s", safe(fileio::BaseName(encPath)),
                         safe(fileio::BaseName(metaPath))),
            summaryWidth, "");
        out += "\n" + boxStyle.Render(labelStyle.Render(summary)) + "\n\n";
        out += "  " + bannerStyle.Render("DOCUMENT ENCRYPTED") + "\n";
        out += hintStyle.Render("\n  Press q to quit");
      }
      break;
  }
  return out;
}

std::string encryptTUIModel::menuHint() const {
  // This is the limit Update uses to choose between one-digit and typed selection; both must
  // change together, or the hint would name keys the menu doesn't accept.
  if (keys.size() <= kOneDigitKeys) {
    return text::Format("\n  Press 1-%d to select, Esc to cancel", keys.size());
  }
  return text::Format("\n  Key: %s_  (1-%d, then Enter; Esc to cancel)", choice, keys.size());
}

std::string encryptTUIModel::menuRows(const std::string& above) const {
  std::vector<std::string> rows;
  for (size_t i = 0; i < keys.size(); ++i) {
    rows.push_back(text::Format("    [%d] #%-24s %s\n", i + 1, safe(keys[i].KeyID),
                                subtitleStyle.Render(safe(keys[i].Label))));
  }
  auto lineCount = [](const std::string& s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  };
  // The screen holds what is above, the rows and the hint (its last line
  // has no line break); when the rows don't all fit, a window of them
  // between two lines that say how many more lie either way.
  const size_t fixed = lineCount(above) + lineCount(hintStyle.Render(menuHint())) + 1;
  // The first row's line count is used for all rows, since styling may add lines to a row. It is
  // at least 1 because it is a divisor below.
  const size_t rowLines = std::max<size_t>(1, lineCount(rows.front()));
  const size_t screenRows = static_cast<size_t>(std::max(height, 0));
  if (height <= 0 || fixed + rows.size() * rowLines <= screenRows) {
    std::string all;
    for (const std::string& r : rows) all += r;
    return all;
  }
  // With a height of 20, 9 fixed lines and 30 one-line rows, 9 rows fit beside the two marker
  // lines. A menuTop of 25 is then drawn from 21, the last start that fills the window, and "21
  // more" stands above it.
  const size_t room = screenRows > fixed + 2 ? screenRows - fixed - 2 : 0;
  const size_t perPage = std::max<size_t>(1, room / rowLines);
  const size_t top = std::min(menuTop, rows.size() > perPage ? rows.size() - perPage : 0);
  const size_t end = std::min(rows.size(), top + perPage);
  // A blank line takes the marker's place when nothing lies that way, so the menu keeps its height
  // while it scrolls.
  std::string out = top > 0 ? text::Format("    \xe2\x86\x91 %d more\n", top) : std::string("\n");
  for (size_t i = top; i < end; ++i) out += rows[i];
  out += end < rows.size() ? text::Format("    \xe2\x86\x93 %d more\n", rows.size() - end)
                           : std::string("\n");
  return out;
}

ScreenOutcome screenOutcome(const encryptTUIModel& m) {
  ScreenOutcome o;
  // The phase becomes done when the result arrives, not when the reveal ends, so leaving during
  // the reveal still reports the files. Leaving earlier gives empty text and status 0.
  if (m.phase != phaseDone) return o;  // left before the work ended
  if (m.err) {
    o.err = safeLines(text::Format("Error: %v", m.err)) + "\n";
    o.status = 1;
    return o;
  }
  // The paths are given in full here, while the box on the screen shows only the file names.
  o.out = text::Format("Encrypted: %s\nMetadata:  %s\n", safe(m.encPath), safe(m.metaPath));
  return o;
}

int runEncryptTUI(const std::string& filePath, const std::string& recipient,
                  const std::string& keyID, const std::string& profile, const Environment& env,
                  tui::ColorProfile colors) {
  tui::Options options;
  options.colors = colors;
  auto result =
      tui::Run(newEncryptTUIModel(filePath, recipient, keyID, profile, DefaultWork(env)), options);
  // The pipeline may still be writing on its worker: none of it may stay.
  fileio::AbandonWrites();
  if (result) {
    const ScreenOutcome o = screenOutcome(*result);
    Print(stdout, o.out);
    std::fflush(stdout);
    Print(stderr, o.err);
    // The phase is checked as well as the error, because a screen left early has no error either,
    // yet has no finished run to warn about.
    if (result->phase == phaseDone && !result->err) PrintWarnings(result->warnings);
    return o.status;
  }
  const errors::Error& e = result.error();
  if (errors::As<tui::InputEndedError>(e) != nullptr) return 0;
  if (const auto* s = errors::As<tui::SignalError>(e)) {
    // The terminal is back as it was; now end the way the signal meant.
    std::fflush(nullptr);
    // The default action is restored first so that raise ends the process by the signal itself,
    // which the parent process can see. The buffers are flushed before that because such a death
    // doesn't flush them. The return is reached only if the signal's default action doesn't end
    // the process.
    signal(s->Signal(), SIG_DFL);
    raise(s->Signal());
    return 1;
  }
  const std::string line = text::Format("TUI error: %v\n", e);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace sealwick::encryptcmd
