// Plain mode, and the helpers every mode prints with.
#include <cstdio>
#include <iostream>

#include "encryptor/encrypt.h"
#include "fileio/fileio.h"
#include "modes.h"
#include "text/format.h"

namespace sealwick::encryptcmd {

void Print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
}

std::string SizeNote(const std::string& path) {
  auto info = fileio::Info(path);
  if (!info) return " (not found)";
  return text::Format(" (%d bytes)", info->Size);
}

void PrintBanner() {
  Print(stdout, "Sealwick Encrypt \xe2\x80\x94 Verbose\n" + std::string(60, '=') + "\n\n");
}

void PrintWarnings(const std::vector<std::string>& warnings) {
  // Standard output first, so that a terminal shows the lines in order.
  std::fflush(stdout);
  for (const std::string& w : warnings) Print(stderr, text::Format("Warning: %s\n", w));
}

int RunPlain(const Inputs& in) {
  Print(stdout, "Sealwick Encrypt\n");
  // The pipeline prints through std::cout; flush ours first so the lines
  // keep their order whatever the streams' buffering.
  std::fflush(stdout);
  auto result = encryptor::Encrypt(in.File, in.Recipient, in.Key, in.Out, in.Profile);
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
