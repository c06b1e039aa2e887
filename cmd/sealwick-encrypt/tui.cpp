// The interactive encryption screen: its update, its view, its background
// work and the run on the terminal.
#include "tui.h"

#include <signal.h>

#include <cstdio>
#include <sstream>
#include <utility>

#include "console/wrap.h"
#include "didcore/resolve.h"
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
    const size_t nl = text.find('\n', start);
    out += safe(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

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
  auto resolved = encryptor::ResolveRecipient(recipient);
  if (!resolved) return {{}, resolved.error()};
  auto url = didcore::DIDToURL(resolved->DID);
  if (!url) return {{}, url.error()};
  auto doc = didcore::FetchDIDDocument(*url, didcore::kFetchTimeout, roots);
  // The keys offered must be the recipient's own, not another DID's.
  if (doc) {
    if (auto st = didcore::CheckDocumentID(*doc, resolved->DID); !st)
      doc = errors::Fail(st.error());
  }
  if (!doc) return {{}, errors::Newf("failed to fetch DID document: %v", doc.error())};
  std::vector<encryptor::RecipientKey> keys = encryptor::ListEncryptionKeys(*doc);
  if (keys.empty()) return {{}, errors::Newf("no encryption keys found for %s", resolved->DID)};
  return {std::move(keys), nullptr};
}

encryptDoneMsg encryptFile(const std::string& filePath, const std::string& recipient,
                           const std::string& keyID, const std::string& profile,
                           const Environment& env) {
  // The screen owns the terminal's input: a menu the pipeline might still
  // show (a document that changed since the screen read it) gets no answer.
  std::istringstream noAnswer;
  encryptor::Options options;
  options.Menu = &noAnswer;
  options.Home = env.Home;
  options.Roots = env.Roots;
  auto out = encryptor::Encrypt(filePath, recipient, keyID, "", profile, options);
  if (!out) return {"", "", out.error(), {}};
  return {out->EncryptedPath, out->MetadataPath, nullptr, std::move(out->Warnings)};
}

ScreenWork DefaultWork(const Environment& env) {
  return {[roots = env.Roots](const std::string& recipient) {
            return resolveRecipientKeys(recipient, roots);
          },
          [env](const std::string& filePath, const std::string& recipient, const std::string& keyID,
                const std::string& profile) {
            return encryptFile(filePath, recipient, keyID, profile, env);
          }};
}

tui::Cmd resolveKeys(const std::string& recipient, const ScreenWork& work) {
  return tui::Background(
      [resolve = work.resolve, recipient]() -> tui::Msg { return resolve(recipient); });
}

tui::Cmd runEncrypt(const std::string& filePath, const std::string& recipient,
                    const std::string& keyID, const std::string& profile, const ScreenWork& work) {
  return tui::Background(
      [encrypt = work.encrypt, filePath, recipient, keyID, profile]() -> tui::Msg {
        return encrypt(filePath, recipient, keyID, profile);
      });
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
  for (const char* label : kStepLabels) m.steps.push_back({label, "", false, false});

  if (recipient.empty()) {
    m.phase = phaseInput;
    m.first = m.textInput.Focus();
  } else if (!keyID.empty()) {
    m.phase = phaseEncrypting;
    m.first =
        tui::Batch({m.spinner.Tick(), runEncrypt(filePath, recipient, keyID, profile, m.work)});
  } else {
    m.phase = phaseResolving;
    m.first = tui::Batch({m.spinner.Tick(), resolveKeys(recipient, m.work)});
  }
  return m;
}

void populateSteps(encryptTUIModel& m) {
  for (encStepInfo& s : m.steps) {
    s.passed = true;
    s.failed = false;
    s.detail.clear();
  }
  m.steps[0].detail = m.recipient;
  if (!m.keyID.empty()) m.steps[2].detail = "#" + m.keyID;
  m.steps[3].detail = std::string(encryptor::kAlgorithm);
  m.steps[4].detail = encryptor::BaseName(m.encPath);
}

tui::Cmd encryptTUIModel::Update(const tui::Msg& msg) {
  if (const auto* size = tui::As<tui::WindowSizeMsg>(msg)) {
    width = size->columns;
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
        if (r->err || r->keys.empty()) {
          err = r->err ? r->err : errors::Newf("no encryption keys found for %s", recipient);
          phase = phaseDone;
          allDone = true;
          return {};
        }
        keys = r->keys;
        if (keys.size() == 1) {
          keyID = keys.front().KeyID;
          phase = phaseEncrypting;
          return tui::Batch(
              {spinner.Tick(), runEncrypt(filePath, recipient, keyID, profile, work)});
        }
        phase = phaseSelectKey;
        return {};
      }
      if (tui::As<tui::SpinnerTickMsg>(msg)) return spinner.Update(msg);
      if (isKey(msg, {"esc", "ctrl+c"})) return tui::Quit();
      return {};
    }

    case phaseSelectKey: {
      if (isKey(msg, {"esc", "ctrl+c"})) return tui::Quit();
      if (const size_t n = menuChoice(msg, keys.size()); n > 0) {
        keyID = keys[n - 1].KeyID;
        phase = phaseEncrypting;
        return tui::Batch({spinner.Tick(), runEncrypt(filePath, recipient, keyID, profile, work)});
      }
      return {};
    }

    case phaseEncrypting:
    case phaseDone: {
      if (tui::As<tui::SpinnerTickMsg>(msg)) return spinner.Update(msg);
      if (const auto* d = tui::As<encryptDoneMsg>(msg)) {
        encPath = d->encPath;
        metaPath = d->metaPath;
        warnings = d->warnings;
        phase = phaseDone;
        if (d->err) {
          err = d->err;
          allDone = true;
          return {};
        }
        populateSteps(*this);
        return encRevealNext();
      }
      if (tui::As<encRevealNextMsg>(msg)) {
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

std::string encryptTUIModel::View() const {
  std::string out = titleStyle.Render(" Sealwick Encrypt ") + "\n";
  out +=
      subtitleStyle.Render(text::Format("  Document:  %s", safe(encryptor::BaseName(filePath)))) +
      "\n";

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
      for (size_t i = 0; i < keys.size(); ++i) {
        out += text::Format("    [%d] #%-24s %s\n", i + 1, safe(keys[i].KeyID),
                            subtitleStyle.Render(safe(keys[i].Label)));
      }
      out += hintStyle.Render(text::Format("\n  Press 1-%d to select, Esc to cancel", keys.size()));
      break;

    case phaseEncrypting:
      out += text::Format("\n  %s Encrypting...\n", spinner.View());
      out += hintStyle.Render("\n  Press q to cancel");
      break;

    case phaseDone:
      if (err) {
        const std::string text = safeLines(text::Format("Error: %v", err));
        out += errorStyle.Render("\n" + console::WrapIndent(text, width, "  ")) + "\n";
        out += hintStyle.Render("\n  Press q to quit");
        break;
      }
      for (size_t i = 0; i < steps.size(); ++i) {
        const encStepInfo& s = steps[i];
        if (static_cast<int>(i) >= revealed) {
          out += "  " + dimStyle.Render("[ .. ]") + " " + dimStyle.Render(s.label) + "\n";
          continue;
        }
        std::string mark, label;
        if (s.passed) {
          mark = successStyle.Render("[PASS]");
          label = s.label;
        } else if (s.failed) {
          mark = errorStyle.Render("[FAIL]");
          label = errorStyle.Render(s.label);
        } else {
          mark = dimStyle.Render("[SKIP]");
          label = subtitleStyle.Render(s.label);
        }
        const std::string detail =
            s.detail.empty() ? "" : subtitleStyle.Render(" " + kDash + " " + safe(s.detail));
        out += "  " + mark + " " + label + detail + "\n";
      }
      if (allDone) {
        const std::string summary = console::WrapIndent(
            text::Format("Encrypted: %s\nMetadata:  %s", safe(encryptor::BaseName(encPath)),
                         safe(encryptor::BaseName(metaPath))),
            console::Inset(width), "");
        out += "\n" + boxStyle.Render(labelStyle.Render(summary)) + "\n\n";
        out += "  " + bannerStyle.Render("DOCUMENT ENCRYPTED") + "\n";
        out += hintStyle.Render("\n  Press q to quit");
      }
      break;
  }
  return out;
}

void runEncryptTUI(const std::string& filePath, const std::string& recipient,
                   const std::string& keyID, const std::string& profile, const Environment& env) {
  auto result = tui::Run(newEncryptTUIModel(filePath, recipient, keyID, profile, DefaultWork(env)));
  // The pipeline may still be writing on its worker: none of it may stay.
  fileio::AbandonWrites();
  if (result) {
    if (result->phase == phaseDone && !result->err) PrintWarnings(result->warnings);
    return;
  }
  const errors::Error& e = result.error();
  if (errors::As<tui::InputEndedError>(e) != nullptr) return;
  if (const auto* s = errors::As<tui::SignalError>(e)) {
    // The terminal is back as it was; now end the way the signal meant.
    std::fflush(nullptr);
    signal(s->Signal(), SIG_DFL);
    raise(s->Signal());
    return;
  }
  const std::string line = text::Format("TUI error: %v\n", e);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace sealwick::encryptcmd
