// SPDX-License-Identifier: Apache-2.0
// Plain mode.
#include <cstdio>

#include "console/console.h"
#include "encryptor/encrypt.h"
#include "modes.h"
#include "text/format.h"

namespace sealwick::encryptcmd {

// Runs the pipeline once and turns its result into terminal lines and an exit code: 1 with the
// error and the offered keys on standard error, 0 after a success, even one that carries warnings.
int RunPlain(const Inputs& in) {
  Print(Report(), "Sealwick Encrypt\n");
  std::fflush(Report());
  std::vector<std::string> offered;
  console::ProgressLine progress(console::IsTerminal(stderr) ? stderr : nullptr);
  encryptor::Options options = ModeOptions(in, offered, progress);
  auto result = encryptor::Encrypt(in.File, in.Recipient, in.Key, in.Out, in.Profile, options);
  progress.Clear();
  std::fflush(Report());
  if (!result) {
    Print(stderr, text::Format("Error: %s\n", ShownError(result.error())));
    PrintKeyHint(offered);
    return 1;
  }
  if (!result->SenderWarning.empty())
    result->Warnings.insert(result->Warnings.begin(), result->SenderWarning);
  PrintWarnings(result->Warnings);
  // An empty metadata path stands for an envelope that went to standard output, so no file names
  // are reported.
  if (result->MetadataPath.empty()) {
    Print(Report(), "\nEncrypted: standard output\n");
    return 0;
  }
  Print(Report(), text::Format("\nEncrypted: %s\nMetadata:  %s\n", Shown(result->EncryptedPath),
                               Shown(result->MetadataPath)));
  return 0;
}

}  // namespace sealwick::encryptcmd
