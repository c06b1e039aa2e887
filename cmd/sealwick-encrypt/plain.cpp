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
  encryptor::Options options;
  options.Home = in.Env.Home;
  options.Roots = in.Env.Roots;
  auto result = encryptor::Encrypt(in.File, in.Recipient, in.Key, in.Out, in.Profile, options);
  std::cout.flush();
  if (!result) {
    Print(stderr, text::Format("Error: %v\n", result.error()));
    return 1;
  }
  PrintWarnings(result->Warnings);
  Print(stdout, text::Format("\nEncrypted: %s\nMetadata:  %s\n", result->EncryptedPath,
                             result->MetadataPath));
  return 0;
}

}  // namespace sealwick::encryptcmd
