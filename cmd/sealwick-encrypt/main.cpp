// SPDX-License-Identifier: Apache-2.0
// sealwick-encrypt: encrypts one file for one recipient. This file is the
// command front end: options (which may follow the positional arguments),
// the choice of mode and the exit code. Exit codes: 0 done, 1 failure, 2
// options rejected. "-" is standard input as the file and standard output
// as --out; a file of that name is "./-".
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
#include "text/strings.h"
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
      "<file> - reads standard input (it then needs --out, and --name with a\n"
      "recipient); --out - writes the envelope to standard output (not to a\n"
      "terminal), with no .meta, and the report to standard error. A file named\n"
      "\"-\" is ./-.\n"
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

// Options that cannot work together: said, with the usage, exit 2.
int rejected(const std::string& why) {
  Print(stderr, "Error: " + text::EscapeControls(why) + "\n");
  return 2;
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
  options.Text(&in.Out, "out", "output file path (default: <file>.enc; - for standard output)");
  options.Text(&in.Name, "name",
               "the document's name in the bundle (default: the file's name; required for -)");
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
  const bool fromStream = !positional.empty() && positional[0] == encryptor::kStandardStream;
  const bool toStream = in.Out == encryptor::kStandardStream;
  if (options.WasSet("out") && in.Out.empty()) return rejected("--out needs a path");
  if (fromStream && in.Out.empty())
    return rejected("reading standard input needs --out (a path, or - for standard output)");
  if (toStream && console::IsTerminal(stdout))
    return rejected("standard output is a terminal; redirect it, or give --out a path");
  if (options.WasSet("name") && (in.Name.empty() || in.Name == "." || in.Name == ".." ||
                                 in.Name.find_first_of("/\\") != std::string::npos))
    return rejected(text::Format("--name %s is not a plain file name", text::Quote(in.Name)));
  // The envelope alone on standard output; every line of the report elsewhere.
  if (toStream) encryptcmd::SetReport(stderr);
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
    if (!in.Name.empty()) warnings.push_back("direct mode seals no bundle; ignoring --name");
    encryptcmd::PrintWarnings(warnings);
    return encryptcmd::RunDirect(in);
  }

  if (positional.empty()) {
    printUsage(options);
    if (argc <= 1) console::HoldForExit();
    return 1;
  }
  in.File = positional[0];
  if (fromStream && in.Name.empty())
    return rejected("standard input needs --name, the document's name in the bundle");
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
  // Streams are not the screen's: it would read the keyboard from the
  // document, or draw into the envelope.
  if (fromStream || toStream) {
    if (tui) warnings.push_back("the interactive screen takes no standard streams; ignoring --tui");
    tui = false;
  }
  // A terminal that cannot place the cursor gets plain mode, as with --no-tui.
  if (cmdcommon::Env("TERM") == "dumb") noTUI = true;
  if (tui && !noTUI) {
    if (!in.Out.empty()) {
      warnings.push_back("the interactive screen writes the default paths; ignoring --out");
    }
    if (!in.Name.empty()) {
      warnings.push_back(
          "the interactive screen bundles the file under its own name; ignoring --name");
    }
    encryptcmd::PrintWarnings(warnings);
    runInteractive(in);
  }
  encryptcmd::PrintWarnings(warnings);
  return in.Verbose ? encryptcmd::RunVerbose(in) : encryptcmd::RunPlain(in);
}
