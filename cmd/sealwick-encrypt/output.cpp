// SPDX-License-Identifier: Apache-2.0
// The helpers every mode prints with, the screen included (it is linked
// apart from the program's other files).
#include <chrono>
#include <cstdio>
#include <iostream>

#include "encryptor/recipient.h"
#include "fileio/fileio.h"
#include "menu.h"
#include "modes.h"
#include "text/format.h"
#include "text/strings.h"

namespace sealwick::encryptcmd {

void Print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
}

namespace {
std::FILE* reportTo = stdout;
}  // namespace

std::FILE* Report() {
  return reportTo;
}

void SetReport(std::FILE* f) {
  reportTo = f;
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
  Print(Report(), "Sealwick Encrypt \xe2\x80\x94 Verbose\n" + std::string(60, '=') + "\n\n");
}

void PrintWarnings(const std::vector<std::string>& warnings) {
  // The report first, so that a terminal shows the lines in order.
  std::fflush(Report());
  for (const std::string& w : warnings) {
    Print(stderr, text::Format("Warning: %s\n", text::EscapeControls(w, /*keepLineBreaks=*/true)));
  }
}

void PrintKeyHint(const std::vector<std::string>& offered) {
  if (offered.empty()) return;
  std::string list;
  for (const std::string& k : offered) list += (list.empty() ? "#" : ", #") + k;
  Print(stderr, text::Format("Keys in the document: %s (--key <fragment> chooses one without the "
                             "menu)\n",
                             list));
}

std::string ConsoleLine(const encryptor::Event& event) {
  using encryptor::Step;
  switch (event.What) {
    case Step::Resolve:
      return text::Format("  Resolving DID: %s\n", Shown(event.Subject));
    case Step::Fetch:
      return text::Format("  DID document fetched: %s\n", Shown(event.Subject));
    case Step::ChooseKey:
      return text::Format("  Using key: #%s %s\n", encryptor::Printable(event.Subject),
                          event.Detail);
    case Step::Bundle:
      return text::Format("  Bundling signature: %s\n", Shown(event.Subject));
    case Step::Seal:
    case Step::Write:
      break;
  }
  return {};
}

encryptor::Options ModeOptions(const Inputs& in, std::vector<std::string>& offered,
                               console::ProgressLine& progress) {
  encryptor::Options options;
  options.Home = in.Env.Home;
  options.Roots = in.Env.Roots;
  options.OfferedKeys = &offered;
  // Each line goes out at once, before a menu or a warning on standard error.
  options.OnEvent = [](const encryptor::Event& event) {
    const std::string line = ConsoleLine(event);
    if (line.empty()) return;
    Print(Report(), line);
    std::fflush(Report());
  };
  options.Name = in.Name;
  // Standard input that carries the document has no answers to give.
  if (in.File != encryptor::kStandardStream)
    options.Menu = ConsoleKeyMenu(std::cin, Report() == stdout ? std::cout : std::cerr);
  const auto start = std::chrono::steady_clock::now();
  options.OnProgress = [&progress, start](uint64_t done, uint64_t total) {
    if (total < kProgressFrom) return;
    if (done >= total) {
      progress.Clear();  // before the pipeline says anything more
      return;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.Show(console::EncryptProgressText(done, total, elapsed));
  };
  return options;
}

}  // namespace sealwick::encryptcmd
