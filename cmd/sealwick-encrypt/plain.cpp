// Plain mode.
#include <cstdio>
#include <iostream>

#include "encryptor/encrypt.h"
#include "modes.h"
#include "text/format.h"

namespace sealwick::encryptcmd {

int RunPlain(const Inputs& in) {
  Print(stdout, "Sealwick Encrypt\n");
  // The pipeline prints through std::cout; flush ours first so the lines
  // keep their order whatever the streams' buffering.
  std::fflush(stdout);
  auto result = encryptor::Encrypt(in.File, in.Recipient, in.Key, in.Out, in.Profile);
  std::cout.flush();
  if (!result) {
    Print(stderr, text::Format("Error: %s\n", ShownError(result.error())));
    return 1;
  }
  if (!result->SenderWarning.empty())
    result->Warnings.insert(result->Warnings.begin(), result->SenderWarning);
  PrintWarnings(result->Warnings);
  Print(stdout, text::Format("\nEncrypted: %s\nMetadata:  %s\n", Shown(result->EncryptedPath),
                             Shown(result->MetadataPath)));
  return 0;
}

}  // namespace sealwick::encryptcmd
