// SPDX-License-Identifier: Apache-2.0
#include "unlock/unlock.h"

#include <openssl/crypto.h>

#include <map>
#include <memory>

#include "console/secret.h"
#include "fileio/fileio.h"
#include "text/format.h"

namespace sealwick::unlock {
namespace {

using text::Format;

// A passphrase file is a line of text, not a document.
constexpr size_t kMaxPassphraseFile = 4096;

errors::Error noWayToAsk() {
  return errors::Newf(
      "an encrypted key needs its passphrase: run on a terminal, or set %s to a file that holds "
      "it",
      kPassphraseFileVariable);
}

// Moves the typed line into a SecretBytes and wipes the plain string. The status is looked at only
// after the wipe, so whatever was read before a failure is cleared too.
errors::Result<pemio::SecretBytes> readTerminal(std::string_view prompt) {
  std::string line;
  auto st = console::ReadSecretLine(prompt, &line);
  pemio::SecretBytes out = pemio::SecretBytes::FromText(line);
  OPENSSL_cleanse(line.data(), line.size());
  if (!st) return errors::Fail(st.error());
  return out;
}

// One run's memory, shared by every call of the function ForRun returns. With a file named, the
// file members decide; on a terminal, known and asked do.
struct RunState {
  std::string file;
  bool fileRead = false;
  // Kept so that each later key file gets the same error without another read.
  errors::Error fileError;
  pemio::SecretBytes known;  // the last passphrase given
  bool haveKnown = false;
  std::map<std::string, int> asked;  // prompts per key file
};

}  // namespace

errors::Result<pemio::SecretBytes> ReadPassphraseFile(const std::string& path) {
  auto text = fileio::ReadAll(path, kMaxPassphraseFile);
  if (!text)
    return errors::Fail(errors::Wrap(text.error(), Format("cannot read the passphrase file %s (%s)",
                                                          path, kPassphraseFileVariable)));
  size_t n = text->size();
  // At most one line break goes: "abc\r\n" shrinks from 5 to 4 to 3 characters, while "abc\n\n"
  // keeps its first newline as part of the passphrase.
  if (n > 0 && (*text)[n - 1] == '\n') --n;
  if (n > 0 && (*text)[n - 1] == '\r') --n;
  pemio::SecretBytes out = pemio::SecretBytes::FromText(std::string_view(*text).substr(0, n));
  // Must follow FromText, which reads from this buffer.
  OPENSSL_cleanse(text->data(), text->size());
  // Also catches a file that holds nothing but a line break.
  if (out.Empty())
    return errors::Fail(
        errors::Newf("the passphrase file %s (%s) is empty", path, kPassphraseFileVariable));
  return out;
}

pemio::PassphraseSource ForRun(std::string passphraseFile) {
  // Held by shared_ptr so that copies of the lambda work on the same state.
  auto state = std::make_shared<RunState>();
  state->file = std::move(passphraseFile);
  return [state](const std::string& path, int attempt) -> errors::Result<pemio::SecretBytes> {
    // Asked only for a protected key: its passphrase and the opened key
    // stay out of core files from here on.
    console::KeepOutOfCoreFiles();
    if (!state->file.empty()) {
      // The file has only one answer, so a second attempt at the same key could only repeat it.
      if (attempt > 1) return errors::Fail(pemio::ErrWrongPassphrase());
      if (!state->fileRead) {
        // Set before the read, so a failed read is not tried again either.
        state->fileRead = true;
        auto pass = ReadPassphraseFile(state->file);
        if (!pass) {
          state->fileError = pass.error();
        } else {
          state->known = std::move(*pass);
          state->haveKnown = true;
        }
      }
      if (!state->haveKnown) return errors::Fail(state->fileError);
      return pemio::SecretBytes::FromText(state->known.Text());
    }
    // Offering the remembered passphrase is not counted as a prompt: if it is wrong, attempts 2, 3
    // and 4 still ask, and attempt 5 fails.
    if (attempt == 1 && state->haveKnown) return pemio::SecretBytes::FromText(state->known.Text());
    // A path not seen before starts at 0.
    int& asked = state->asked[path];
    if (asked >= kTerminalTries) return errors::Fail(pemio::ErrWrongPassphrase());
    if (!console::HasTerminal()) return errors::Fail(noWayToAsk());
    ++asked;
    auto pass = readTerminal(asked == 1 ? Format("Passphrase for %s: ", path)
                                        : std::string("Wrong passphrase; try again: "));
    if (!pass) return errors::Fail(pass.error());
    // Stored before it is known to open the key; a wrong one is replaced by the next answer.
    state->known = pemio::SecretBytes::FromText(pass->Text());
    state->haveKnown = true;
    return pass;
  };
}

errors::Result<pemio::SecretBytes> NewPassphrase(const std::string& passphraseFile,
                                                 std::string_view what) {
  console::KeepOutOfCoreFiles();
  if (!passphraseFile.empty()) return ReadPassphraseFile(passphraseFile);
  if (!console::HasTerminal())
    return errors::Fail(errors::Newf(
        "%s needs a passphrase: run on a terminal, or set %s to a file that holds it (or give "
        "--no-passphrase to leave the keys unprotected)",
        what, kPassphraseFileVariable));
  std::string note;
  // An empty entry and a mismatch each use up a try; the note explains the reason at the start of
  // the next prompt.
  for (int tries = 0; tries < kTerminalTries; ++tries) {
    auto first = readTerminal(Format("%sNew passphrase for %s: ", note, what));
    if (!first) return errors::Fail(first.error());
    if (first->Empty()) {
      note = "The passphrase may not be empty. ";
      continue;
    }
    auto second = readTerminal("The same passphrase again: ");
    if (!second) return errors::Fail(second.error());
    if (first->Text() == second->Text()) return std::move(*first);
    note = "The two did not match. ";
  }
  return errors::Fail(errors::New("the passphrases did not match"));
}

}  // namespace sealwick::unlock
