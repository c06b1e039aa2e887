// SPDX-License-Identifier: Apache-2.0
// sealwick-tsa: a timestamp authority for the suite's protocol. It keeps
// its key, settings, DID document and audit log in one directory, answers
// POST /timestamp with a token once the token's audit line is durable, and
// serves its own document, health and metrics. Exit codes: 0 done, 1
// failed, 2 options rejected.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cliargs/reorder.h"
#include "common/env.h"
#include "config/config.h"
#include "console/console.h"
#include "enrol/keys.h"
#include "fileio/fileio.h"
#include "flags/flags.h"
#include "pemio/protect.h"
#include "serve.h"
#include "system.h"
#include "text/format.h"
#include "tsa/tsa.h"
#include "unlock/unlock.h"
#include "version/version.h"

namespace {

using namespace sealwick;
using text::Format;

constexpr int kOK = 0, kFailed = 1, kRejected = 2;

// Filled once by main and handed to each command by const reference, so a command copies dir into
// its own variable before --dir can overwrite it.
struct Env {
  std::string dir;  // the default --dir
  std::string passphraseFile;
};

// Flushes after each write, so a "Listening on" line reaches a pipe or log at once while serve
// goes on running, and lines on the two streams keep their order.
void print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

// Returns the exit code as well as printing, so that a command can leave with "return fail(...)"
// in one step.
int fail(const std::string& message) {
  print(stderr, "Error: " + message + "\n");
  return kFailed;
}

const char* kUsage =
    "Usage: sealwick-tsa <command> [flags]\n"
    "\n"
    "A timestamp authority: signs SealwickTimestamp2026 tokens with its Ed25519 key\n"
    "and publishes the DID document they are checked against.\n"
    "\n"
    "Commands:\n"
    "  init --did DID     make the authority's key, tsa.json and did.json\n"
    "  serve              answer POST /timestamp, the document, /healthz, /metrics\n"
    "  rotate             make a new key; the server takes it on SIGHUP or restart\n"
    "  audit FILE         check every token of an audit log against the document\n"
    "\n"
    "Each command takes --dir DIR (default: tsa in the configuration home) and\n"
    "--help. A key's passphrase comes from the terminal, or from the file\n"
    "SEALWICK_PASSPHRASE_FILE names.\n"
    "\n"
    "Exit codes: 0 done, 1 failed, 2 options rejected.\n";

// Gives nullopt when the command may go on, otherwise the exit code to return at once: kOK after
// --help, kRejected after a bad flag or a wrong number of positional arguments. The flag values
// land in the variables the caller registered in options, so those must outlive this call.
std::optional<int> parse(flags::OptionSet& options, const std::string& usage,
                         std::span<const std::string> args, size_t positional) {
  // Flags may stand after a positional argument, as in "audit FILE --dir DIR", so the arguments
  // are reordered before they are parsed.
  flags::Outcome parsed =
      options.Parse(cliargs::Reorder(options, std::vector(args.begin(), args.end())));
  const std::string text = usage + "\nFlags:\n" + options.Listing();
  if (parsed.kind == flags::Outcome::Kind::kHelp) {
    print(stdout, text);
    return kOK;
  }
  if (parsed.kind == flags::Outcome::Kind::kError) {
    print(stderr, parsed.message + "\n" + text);
    return kRejected;
  }
  // The count must match exactly: init, serve and rotate pass 0, audit passes 1. A stray word
  // after "serve" is therefore rejected rather than ignored.
  if (options.Args().size() != positional) {
    print(stderr, text);
    return kRejected;
  }
  return std::nullopt;
}

// Checks whatever can be checked from the command line first, then obtains the passphrase, and
// calls tsa::Init last, so a missing or unusable DID ends the command before the user is asked for
// anything.
int runInit(std::span<const std::string> args, const Env& env) {
  std::string dir = env.dir, did;
  bool noPassphrase = false;
  flags::OptionSet options;
  options.Text(&did, "did", "the authority's did:web DID (required)");
  options.Text(&dir, "dir", "the authority's directory");
  options.Switch(&noPassphrase, "no-passphrase", "leave the key unprotected (owner-only file)");
  const std::string usage =
      "Usage: sealwick-tsa init --did DID [--dir DIR] [--no-passphrase]\n"
      "\nMakes the authority's Ed25519 key, its settings (tsa.json) and the DID document\n"
      "to publish (did.json), and says at which URL it must be served.\n";
  if (auto code = parse(options, usage, args, 0)) return *code;
  // An absent --did and an empty one look the same here; both are an options error (exit code 2),
  // whereas a DID that DocumentURL turns down gives 1.
  if (did.empty()) {
    print(stderr, "--did is required\n" + usage);
    return kRejected;
  }
  auto url = tsa::DocumentURL(did);
  if (!url) return fail(errors::Text(url.error()));
  // Stays empty under --no-passphrase, and that empty text is what tsa::Init then receives.
  pemio::SecretBytes pass;
  if (!noPassphrase) {
    auto p = unlock::NewPassphrase(env.passphraseFile, "the authority's key");
    if (!p) return fail(errors::Text(p.error()));
    pass = std::move(*p);
  }
  if (auto st = tsa::Init(dir, did, pass.Text(), text::Now()); !st)
    return fail(errors::Text(st.error()));
  print(stdout, Format("Authority %s made in %s.\nPublish %s at %s\n", did, dir,
                       fileio::JoinPath(dir, tsa::kDocumentFile), *url));
  return kOK;
}

// The passphrase of the current key, asked until it opens the key (empty
// for a plain key file), so that the new key takes the same one.
errors::Result<std::string> currentPassphrase(const std::string& dir,
                                              const pemio::PassphraseSource& source) {
  // The settings name the current key file, relative to dir, so they are read before the key can
  // be loaded.
  auto s = tsa::ReadSettings(dir);
  if (!s) return errors::Fail(s.error());
  std::string given;
  // Wraps the source to remember what it hands out. Each attempt overwrites given, so after a
  // wrong first try and a right second one it holds the second, the one that opened the key.
  const pemio::PassphraseSource keep = [&](const std::string& path,
                                           int attempt) -> errors::Result<pemio::SecretBytes> {
    auto p = source(path, attempt);
    if (p) given = std::string(p->Text());
    return p;
  };
  // The loaded key itself is not used further; loading it proves that the passphrase in given is
  // right.
  auto key = enrol::Load(enrol::KeyKind::kEd25519, fileio::JoinPath(dir, s->Key.File), &keep);
  if (!key) return errors::Fail(key.error());
  return given;
}

// Opens the current key before it makes the new one: with a wrong passphrase or an unreadable key
// the command fails before tsa::Rotate is called. The running server is not contacted; the
// operator sends the SIGHUP.
int runRotate(std::span<const std::string> args, const Env& env) {
  std::string dir = env.dir;
  flags::OptionSet options;
  options.Text(&dir, "dir", "the authority's directory");
  const std::string usage =
      "Usage: sealwick-tsa rotate [--dir DIR]\n"
      "\nMakes a new key under a key id the document never had and lists it in did.json.\n"
      "A running server switches to it on SIGHUP (a stopped one when it starts): at that\n"
      "moment the old key moves to keyHistory, deactivated, so earlier tokens still verify.\n";
  if (auto code = parse(options, usage, args, 0)) return *code;
  auto pass = currentPassphrase(dir, unlock::ForRun(env.passphraseFile));
  if (!pass) return fail(errors::Text(pass.error()));
  auto key = tsa::Rotate(dir, *pass, text::Now());
  if (!key) return fail(errors::Text(key.error()));
  print(stdout, Format("New key %s made. Publish %s again, then send the server SIGHUP.\n",
                       key->Fragment, fileio::JoinPath(dir, tsa::kDocumentFile)));
  return kOK;
}

// Problems found in the log go to standard error one per line and the totals to standard output,
// so the summary can be captured alone.
int runAudit(std::span<const std::string> args, const Env& env) {
  std::string dir = env.dir, document;
  flags::OptionSet options;
  options.Text(&dir, "dir", "the authority's directory (its did.json)");
  options.Text(&document, "document", "check against this DID document instead");
  const std::string usage =
      "Usage: sealwick-tsa audit FILE [--dir DIR] [--document FILE]\n"
      "\nChecks every line of an audit log: its token's signature against the key the\n"
      "document lists as valid at the token's time. A last line cut short by a crash is\n"
      "counted, not an error.\n";
  if (auto code = parse(options, usage, args, 1)) return *code;
  // An explicit --document wins over --dir, which then has no effect.
  if (document.empty()) document = fileio::JoinPath(dir, tsa::kDocumentFile);
  auto text = fileio::ReadAll(document, 1 << 20);
  if (!text) return fail(Format("cannot read %s: %v", document, text.error()));
  auto doc = didcore::ParseDIDDocument(*text);
  if (!doc) return fail(Format("cannot read %s: %v", document, doc.error()));
  auto counts = tsa::CheckAudit(options.Args()[0], *doc);
  if (!counts) return fail(errors::Text(counts.error()));
  for (const std::string& p : counts->Problems) print(stderr, p + "\n");
  print(stdout, Format("%d tokens, %d valid, %d invalid, %d torn lines skipped\n", counts->Lines,
                       counts->Valid, counts->Problems.size(), counts->Torn));
  // Only problems decide the exit code. A log with 10 valid tokens and 1 torn line still ends with
  // 0; a single problem makes it 1.
  return counts->Problems.empty() ? kOK : kFailed;
}

// Eight hex digits, padded with zeros: a drawn value of 42 gives "0000002a". It is drawn once per
// start of the server and stays the same across reloads.
std::string randomSuffix() {
  std::random_device rd;
  return Format("%08x", rd());
}

// Builds the parts in dependency order: signals, signer, options, audit log, service, then the
// listeners. After that this thread only waits for signals, while the server's own threads answer
// requests. Failures before the wait loop end the program with an exit code; a failed reload
// inside it does not.
int runServe(std::span<const std::string> args, const Env& env) {
  std::string dir = env.dir, certFile, keyFile;
  std::vector<std::string> listen;
  bool allowUnsynced = false;
  flags::OptionSet options;
  options.Text(&dir, "dir", "the authority's directory");
  options.Repeated(&listen, "listen", "ADDR:PORT to listen on (repeatable; default from tsa.json)");
  options.Text(&certFile, "tls-cert", "serve HTTPS with this certificate chain (PEM)");
  options.Text(&keyFile, "tls-key", "the certificate's private key (PEM)");
  options.Switch(&allowUnsynced, "allow-unsynced-clock",
                 "stamp even when the kernel says the clock is not synchronised");
  const std::string usage =
      "Usage: sealwick-tsa serve [--dir DIR] [--listen ADDR:PORT ...] [--tls-cert F --tls-key F]\n"
      "\nAnswers POST /timestamp with a token, GET /.well-known/did.json (or the DID's\n"
      "path) with the document, GET /healthz and GET /metrics. Runs in the foreground;\n"
      "SIGTERM drains and stops, SIGHUP takes a rotated key and reopens the audit log.\n";
  if (auto code = parse(options, usage, args, 0)) return *code;
  // True when exactly one of the two is given; with both the server speaks HTTPS, with neither
  // plain HTTP.
  if (certFile.empty() != keyFile.empty()) {
    print(stderr, "--tls-cert and --tls-key go together\n" + usage);
    return kRejected;
  }
  // Must precede Server::Start: a new thread inherits the signal mask of the thread that creates
  // it, so blocking later would leave server threads open to SIGHUP and SIGTERM, which
  // WaitForSignal is meant to collect here.
  if (auto st = tsaserver::BlockSignals(); !st) return fail(errors::Text(st.error()));
  const auto clock = tsa::SystemClock();
  const auto source = unlock::ForRun(env.passphraseFile);
  auto signer = tsa::Take(dir, source, *clock);
  if (!signer) return fail(errors::Text(signer.error()));
  tsaserver::ServerOptions server;
  // Addresses from --listen replace the configured list; the two are not merged.
  server.Listen = listen.empty() ? signer->Config.Listen : listen;
  // The lower bound of 1 is applied before the cast, since -1 would otherwise turn into 4294967295
  // connections. For the timeout it also matters that 0 becomes 1 second: with 0 the server's
  // reaper would count a connection as overdue almost as soon as it opened.
  server.MaxConnections = static_cast<unsigned>(std::max(1, signer->Config.MaxConnections));
  server.Timeout = std::chrono::seconds(std::max(1, signer->Config.TimeoutSeconds));
  server.Threads = static_cast<unsigned>(std::max(1, signer->Config.Threads));
  // Read once at start. SIGHUP reloads the signer and the log but not these files, so a renewed
  // certificate needs a restart.
  if (!certFile.empty()) {
    auto cert = fileio::ReadAll(certFile, 1 << 20);
    if (!cert) return fail(Format("cannot read %s: %v", certFile, cert.error()));
    auto key = fileio::ReadAll(keyFile, 1 << 20);
    if (!key) return fail(Format("cannot read %s: %v", keyFile, key.error()));
    server.TLSCertPEM = *cert;
    server.TLSKeyPEM = *key;
  }
  // An absolute path is kept, a relative one is taken from dir: "log/audit" under /srv/tsa becomes
  // /srv/tsa/log/audit. The default has to be filled in before front() is called, which is
  // undefined on an empty string.
  std::string auditPath = signer->Config.AuditFile;
  if (auditPath.empty()) auditPath = std::string(tsa::kDefaultAuditFile);
  if (auditPath.front() != '/') auditPath = fileio::JoinPath(dir, auditPath);
  auto log = tsa::AuditLog::Open(auditPath, signer->Config.AuditMaxBytes);
  if (!log) return fail(errors::Text(log.error()));
  // This reading only chooses the warning; startup goes on either way, and the service gets the
  // clock and the flag to act on later.
  const tsa::ClockState state = clock->State();
  if (state == tsa::ClockState::kUnsynchronised)
    print(stderr, allowUnsynced ? "Warning: the clock is not synchronised; stamping anyway "
                                  "(--allow-unsynced-clock)\n"
                                : "Warning: the clock is not synchronised; requests are refused "
                                  "until it is\n");
  // Moves the signer and the log away, so whatever is needed from signer->Config has to be read
  // above this line. The service is declared before the server, which keeps a pointer to it, and
  // so is destroyed after it.
  tsa::Service service(std::move(*signer), clock, std::move(*log),
                       tsa::ServiceOptions{allowUnsynced, randomSuffix()});
  auto running = tsaserver::Server::Start(service, server);
  if (!running) return fail(errors::Text(running.error()));
  for (const std::string& url : (*running)->URLs()) print(stdout, "Listening on " + url + "\n");
  // Each signal other than kStop counts as a reload. The listeners keep running throughout, and a
  // failed reload is reported and the loop waits for the next signal.
  for (;;) {
    if (tsaserver::WaitForSignal() == tsaserver::Signal::kStop) break;
    service.ReopenLog();
    // The lambda lets Reload decide when the signer is taken afresh from dir, with the same
    // passphrase source and clock as at startup.
    if (auto st = service.Reload([&] { return tsa::Take(dir, source, *clock); }); !st)
      print(stderr, "Error: reload: " + errors::Text(st.error()) + "\n");
    else
      print(stdout, "Reloaded\n");
  }
  (*running)->Drain();
  // Destroys the server, which stops its threads, before the count is read, so the number printed
  // is final.
  running->reset();
  print(stdout, Format("Stopped after %d tokens\n", service.Stats().IssuedCount()));
  return kOK;
}

}  // namespace

// Settles the cases that need no command first, then reads the environment and dispatches on the
// first argument. Arguments has already dropped the program name, so args[0] is the command.
int main(int argc, char** argv) {
  std::vector<std::string> args = console::Arguments(argc, argv);
  if (args.empty()) {
    print(stderr, kUsage);
    return kRejected;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print(stdout, kUsage);
    return kOK;
  }
  if (args[0] == "--version") {
    print(stdout, Format("sealwick-tsa v%s\n", version::kSuite));
    return kOK;
  }
  // The environment is read here, and only here.
  Env env;
  // This is the default for --dir; the commands see only the joined path, not the variables it
  // came from.
  env.dir = fileio::JoinPath(config::SealwickDir(cmdcommon::Env(config::kHomeVariable),
                                                 cmdcommon::Env(config::UserHomeVariable())),
                             "tsa");
  env.passphraseFile = cmdcommon::Env(unlock::kPassphraseFileVariable);
  const std::string command = args[0];
  // A view into args, not a copy; args lives until main returns, which covers the command's whole
  // run. The +1 is valid because an empty list has already returned.
  const std::span<const std::string> rest(args.begin() + 1, args.end());
  if (command == "init") return runInit(rest, env);
  if (command == "serve") return runServe(rest, env);
  if (command == "rotate") return runRotate(rest, env);
  if (command == "audit") return runAudit(rest, env);
  print(stderr, Format("unknown command %q\n", command) + kUsage);
  return kRejected;
}
