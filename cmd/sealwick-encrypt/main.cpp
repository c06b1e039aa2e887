// SPDX-License-Identifier: Apache-2.0
// sealwick-encrypt: encrypts one file for one recipient. This file is the
// command front end: options (which may follow the positional arguments),
// the choice of mode and the exit code. Exit codes: 0 done, 1 failure, 2
// options rejected.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cliargs/reorder.h"
#include "common/env.h"
#include "config/config.h"
#include "console/console.h"
#include "encryptor/recipient.h"
#include "flags/flags.h"
#include "modes.h"
#include "text/format.h"
#include "tui.h"
#include "version/version.h"

namespace {

using namespace sealwick;
using encryptcmd::Print;

constexpr const char* kVersion = version::kEncrypt;

void printUsage(const flags::OptionSet& options) {
  std::string usage = text::Format(
      "Usage: sealwick-encrypt <file> <recipient> [flags]\n"
      "       sealwick-encrypt <file> --pub <key.pub> [flags]\n"
      "\n"
      "Recipient: email (%s) or DID (%s)\n"
      "\n"
      "Flags:\n",
      encryptor::kExampleEmail, encryptor::kExampleDID);
  usage += options.Listing();
  Print(stderr, usage);
}

// The screen leaves its outcome on the terminal and a status that says
// whether it ended on an error. Work the user walked away from (the
// pipeline included) is abandoned: the process ends at once, without
// running destructors under its feet.
[[noreturn]] void runInteractive(const encryptcmd::Inputs& in) {
  const int status = encryptcmd::runEncryptTUI(
      in.File, in.Recipient, in.Key, in.Profile, in.Env,
      tui::ColorProfileFor(cmdcommon::Env("NO_COLOR"), cmdcommon::Env("COLORTERM")));
  std::fflush(nullptr);
  std::_Exit(status);
}

// The arguments from `from` on, each quoted and escaped.
std::string quoteAll(const std::vector<std::string>& args, size_t from) {
  std::string out;
  for (size_t i = from; i < args.size(); ++i) out += (i > from ? " " : "") + text::Quote(args[i]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  encryptcmd::Inputs in;
  // Everything the program takes from the environment is read here, once.
  in.Env.Home = config::SealwickDir(cmdcommon::Env(config::kHomeVariable),
                                    cmdcommon::Env(config::UserHomeVariable()));
  in.Env.Roots = http::TLSRoots{cmdcommon::Env("SSL_CERT_FILE"), cmdcommon::Env("SSL_CERT_DIR")};
  bool tui = false, noTUI = false, version = false;
  flags::OptionSet options;
  options.Text(&in.Key, "key", "pre-select recipient key by fragment ID (skip menu)");
  options.Text(&in.Pub, "pub",
               "direct recipient X25519 public key PEM file (bypass DID resolution)");
  options.Text(&in.Out, "out", "output file path (default: <file>.enc)");
  options.Text(&in.Profile, "profile", "sender profile name (for .meta)");
  options.Switch(&tui, "tui", "interactive terminal UI (default when run in a terminal)");
  options.Switch(&noTUI, "no-tui", "plain text output even in a terminal");
  options.Switch(&in.Verbose, "verbose", "show detailed encryption steps");
  options.Switch(&in.Verbose, "v", "show detailed encryption steps (shorthand for --verbose)");
  options.Switch(&version, "version", "print version and exit");

  const std::vector<std::string> args = console::Arguments(argc, argv);
  flags::Outcome parsed = options.Parse(cliargs::Reorder(options, args));
  if (parsed.kind == flags::Outcome::Kind::kHelp) {
    printUsage(options);
    return 0;
  }
  if (parsed.kind == flags::Outcome::Kind::kError) {
    Print(stderr, parsed.message + "\n");
    printUsage(options);
    return 2;
  }

  if (version) {
    Print(stdout, text::Format("sealwick-encrypt v%s\n", kVersion));
    return 0;
  }

  const std::vector<std::string>& positional = options.Args();
  if (!in.Pub.empty()) {
    if (positional.empty()) {
      printUsage(options);
      return 1;
    }
    in.File = positional[0];
    // The envelope goes to the --pub key alone: whoever is named besides
    // it gets nothing, which the user must not believe otherwise.
    std::vector<std::string> warnings;
    if (positional.size() > 1) {
      warnings.push_back("direct mode seals to the --pub key only; ignoring " +
                         quoteAll(positional, 1));
    }
    if (!in.Key.empty()) warnings.push_back("direct mode has no key menu; ignoring --key");
    if (!in.Profile.empty()) {
      warnings.push_back("direct mode writes no .meta; ignoring --profile");
    }
    encryptcmd::PrintWarnings(warnings);
    return encryptcmd::RunDirect(in);
  }

  if (positional.empty()) {
    printUsage(options);
    if (argc <= 1) console::HoldForExit();
    return 1;
  }
  in.File = positional[0];
  if (positional.size() > 1) in.Recipient = positional[1];
  std::vector<std::string> warnings;
  if (positional.size() > 2) {
    warnings.push_back("one recipient is encrypted to per run; ignoring " +
                       quoteAll(positional, 2));
  }

  // The screen needs the terminal both ways: with input from a pipe or a
  // file it could only fail, and nothing would be encrypted.
  if (!tui && !noTUI && !in.Verbose && in.Out.empty() && console::IsTerminal(stdout) &&
      console::IsTerminal(stdin)) {
    tui = true;
  }
  // A terminal that cannot place the cursor gets plain mode, as with --no-tui.
  if (cmdcommon::Env("TERM") == "dumb") noTUI = true;
  if (tui && !noTUI) {
    if (!in.Out.empty()) {
      warnings.push_back("the interactive screen writes the default paths; ignoring --out");
    }
    encryptcmd::PrintWarnings(warnings);
    runInteractive(in);
  }
  encryptcmd::PrintWarnings(warnings);
  return in.Verbose ? encryptcmd::RunVerbose(in) : encryptcmd::RunPlain(in);
}
