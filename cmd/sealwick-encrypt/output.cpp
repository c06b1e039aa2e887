// The helpers every mode prints with, the screen included (it is linked
// apart from the program's other files).
#include <cstdio>

#include "fileio/fileio.h"
#include "modes.h"
#include "text/format.h"
#include "text/strings.h"

namespace sealwick::encryptcmd {

void Print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
}

std::string Shown(std::string_view text) {
  return text::EscapeControls(text);
}

std::string ShownError(const errors::Error& err) {
  return text::EscapeControls(errors::Text(err), /*keepLineBreaks=*/true);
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
  for (const std::string& w : warnings) {
    Print(stderr, text::Format("Warning: %s\n", text::EscapeControls(w, /*keepLineBreaks=*/true)));
  }
}

}  // namespace sealwick::encryptcmd
