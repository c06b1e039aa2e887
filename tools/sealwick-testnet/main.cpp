// SPDX-License-Identifier: Apache-2.0
// sealwick-testnet: the whole Sealwick system on one machine, for trying
// the four programs and for their end-to-end tests. A development tool of
// the project, not a program of the suite: it stands in for what the
// enrolment program and the outside world provide (the configuration home
// the enrolment program writes, the web servers that publish DID documents,
// the timestamp authorities); its verify and open commands run the same
// library code as sealwick-verify and sealwick-decrypt. Exit codes: 0 done,
// 1 failure, 2 rejected arguments.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cliargs/reorder.h"
#include "commands.h"
#include "flags/flags.h"
#include "text/format.h"
#include "version/version.h"

namespace sealwick::testnet {

void Print(const std::string& text) {
  // The length is passed explicitly and the whole text goes out in one call. The flush makes a log
  // line of serve visible at once even when standard output is a pipe or a file, where it would
  // otherwise wait in the buffer.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace {

using text::Format;

constexpr const char* kUsageText =
    "Usage: sealwick-testnet <command> [arguments]\n"
    "\n"
    "A development tool of the Sealwick project, not a program of the suite: a\n"
    "local test network (configuration home, DID documents, timestamp authorities)\n"
    "for running sealwick-sign-dir and sealwick-encrypt on one machine, with a\n"
    "verifier of their sidecars and an opener of their envelopes.\n"
    "\n"
    "Commands:\n"
    "  init DIR [--port N] [--force]\n"
    "      create a world in DIR (which must be empty or absent; --force replaces a\n"
    "      world in it); N is the port it will be served on (default: a free one)\n"
    "  serve DIR [--port N] [--latency MS]\n"
    "      serve the world's DID documents and authorities on https://127.0.0.1:N\n"
    "      until Ctrl-C or SIGTERM, one log line per request; --port moves the world\n"
    "      to another port (0: a free one); --latency delays every authority answer\n"
    "  verify FILE [FILE.vrfy] | FILE.vrfy | DIR ...\n"
    "      check sidecars against their files and the published keys, one line per\n"
    "      check (as sealwick-verify does); exit 0 only when every file verified\n"
    "  open FILE.enc --key KEY.pem [--out PATH] [--force]\n"
    "      decrypt an envelope with the recipient's X25519 private key, and unpack\n"
    "      its bundle into the document and its sidecar (as sealwick-decrypt does)\n"
    "\n"
    "After init, '. DIR/env' points SEALWICK_HOME and SSL_CERT_FILE at the world.\n";

// --port: 0 to 65535.
std::optional<int> portValue(const std::string& text) {
  int n = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be the number. "" fails with an error code, "80x" stops before the end,
  // "-1" and "70000" parse but fall outside the range, and "99999999999" does not fit an int.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0 || n > 65535)
    return std::nullopt;
  return n;
}

// What parse hands back to run: either an exit code to return at once, or the positional arguments
// to go on with. The marker for going on is -1 and not 0, since kOK is 0 and is a real answer
// after --help.
struct Parsed {
  int exit = -1;  // set when the command line was answered already
  std::vector<std::string> args;
};

Parsed parse(flags::OptionSet& options, const std::vector<std::string>& args) {
  // Reorder and Parse both work from the option set, so run must have registered the command's
  // options before it calls parse.
  flags::Outcome outcome = options.Parse(cliargs::Reorder(options, args));
  if (outcome.kind == flags::Outcome::Kind::kHelp) {
    Print(kUsageText);
    return {kOK, {}};
  }
  if (outcome.kind == flags::Outcome::Kind::kError) {
    // Errors go to standard error with the usage text after them, while requested help goes to
    // standard output with exit code 0.
    PrintError(outcome.message + "\n" + kUsageText);
    return {kUsage, {}};
  }
  return {-1, options.Args()};
}

// Returns the exit code, so that a caller can report and leave in one statement.
int usageError(const std::string& message) {
  PrintError("Error: " + message + "\n\n" + kUsageText);
  return kUsage;
}

// Works in three steps: register the options that the command takes, parse the rest of the line,
// then check the values and dispatch. An unknown command is refused in the first step, before its
// arguments are looked at.
int run(const std::string& command, const std::vector<std::string>& rest) {
  flags::OptionSet options;
  // Numbers are kept as text until after parsing, so that a bad one is reported with the words the
  // user typed. The "0" for latency passes through the same conversion as a given value.
  std::string port, latency = "0", key, out;
  bool force = false;
  if (command == "init") {
    options.Text(&port, "port", "the port the world is served on");
    options.Switch(&force, "force", "replace a world in DIR");
  } else if (command == "serve") {
    options.Text(&port, "port", "serve on this port, moving the world there");
    options.Text(&latency, "latency", "milliseconds before each authority answer");
  } else if (command == "open") {
    options.Text(&key, "key", "the recipient's X25519 private key (PEM)");
    options.Text(&out, "out", "where the document (or raw file) goes");
    options.Switch(&force, "force", "replace existing files");
  } else if (command != "verify") {
    // verify has no options to register, which is why the condition above names it: only a word
    // that is none of the four commands ends up here.
    return usageError(Format("unknown command %q", command));
  }
  Parsed parsed = parse(options, rest);
  if (parsed.exit >= 0) return parsed.exit;
  const std::vector<std::string>& args = parsed.args;

  std::optional<int> portNumber;
  // Asks whether the option was given, not whether the text is empty, so an empty --port value is
  // an error and not the default. Without the option portNumber stays nullopt, which Init and
  // Serve each read in their own way.
  if (options.WasSet("port")) {
    portNumber = portValue(port);
    if (!portNumber) return usageError(Format("--port %q is not a port number", port));
  }
  // Handled before the count check below, because verify is the one command that accepts several
  // arguments.
  if (command == "verify") {
    if (args.empty()) return usageError("verify needs a file, a sidecar or a directory");
    return Verify(args);
  }
  if (args.size() != 1) return usageError(Format("%s takes one argument", command));
  if (command == "init") return Init(args[0], portNumber, force);
  if (command == "serve") {
    int ms = -1;
    auto [end, ec] = std::from_chars(latency.data(), latency.data() + latency.size(), ms);
    // Same whole-text rule as portValue: "250ms" and "-5" are refused. The upper limit is that of
    // int, as a larger number makes from_chars report an error.
    if (ec != std::errc() || end != latency.data() + latency.size() || ms < 0)
      return usageError(Format("--latency %q is not a number of milliseconds", latency));
    return Serve(args[0], portNumber, ms);
  }
  // Just open is left at this point, since the other three commands have returned.
  if (key.empty()) return usageError("open needs --key");
  return Open(args[0], key, out, force);
}

}  // namespace
}  // namespace sealwick::testnet

namespace sealwick::testnet {

std::string Env(const std::string& name) {
  // getenv gives null for a variable that is not set, and a std::string must not be built from
  // null. Callers cannot tell an unset variable from an empty one.
  const char* v = std::getenv(name.c_str());
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace sealwick::testnet

int main(int argc, char** argv) {
  using namespace sealwick::testnet;
  // Skips the program name. With argc 0 there is no name to skip and the range is empty, which
  // leads to the usage text below.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    PrintError(kUsageText);
    return kUsage;
  }
  // Catches help as the first word only; after a command, as in "init --help", parse answers it.
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    Print(kUsageText);
    return kOK;
  }
  if (args[0] == "--version" || args[0] == "-version") {
    Print(sealwick::text::Format("sealwick-testnet v%s\n", sealwick::version::kSuite));
    return kOK;
  }
  return run(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
}
