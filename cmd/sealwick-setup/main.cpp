// SPDX-License-Identifier: Apache-2.0
// sealwick-setup: enrols a person or an organisation that publishes its own
// did:web document. It makes the profile's keys (protected by a passphrase
// unless told otherwise), writes the profile into config.json (the one
// program that writes it) and the DID document to publish, and checks the
// published document against the local keys. Exit codes: 0 done, 1
// failed, 2 options rejected.
#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cliargs/reorder.h"
#include "commands.h"
#include "common/env.h"
#include "config/config.h"
#include "config/env.h"
#include "console/console.h"
#include "didcore/resolve.h"
#include "encoding/multibase.h"
#include "enrol/document.h"
#include "enrol/home.h"
#include "enrol/keys.h"
#include "fileio/fileio.h"
#include "flags/flags.h"
#include "http/client.h"
#include "mldsa/mldsa.h"
#include "pemio/pemio.h"
#include "text/format.h"
#include "text/rfc3339.h"
#include "text/strings.h"
#include "timestamp/timestamp.h"
#include "unlock/unlock.h"
#include "version/version.h"

namespace {

using namespace sealwick;
using namespace sealwick::setup;
using text::Format;

const char* kUsage =
    "Usage: sealwick-setup <command> [flags]\n"
    "\n"
    "Enrols you: makes your keys, writes your profile into config.json and the DID\n"
    "document you publish, and checks the published document.\n"
    "\n"
    "Commands:\n"
    "  init --did DID     make a profile's keys, its config.json entry and its document\n"
    "  did                write the DID document again from config.json and the keys\n"
    "  show               the profiles, their keys and where their documents go\n"
    "  check              compare the published document with the local keys\n"
    "  rotate             replace a profile's keys, keeping the old ones in keyHistory\n"
    "  passwd             set, change or remove the passphrase of a profile's keys\n"
    "  env ENV            record the service environment (dev or prod) in config.json\n"
    "\n"
    "Each command takes --help. The configuration home is SEALWICK_HOME, else\n"
    ".sealwick in your home directory. A passphrase comes from the terminal, or from\n"
    "the file SEALWICK_PASSPHRASE_FILE names.\n"
    "\n"
    "Exit codes: 0 done, 1 failed, 2 options rejected.\n";

}  // namespace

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
    print(stdout, Format("sealwick-setup v%s\n", version::kSuite));
    return kOK;
  }
  // The spelling our messages print: sealwick-setup --env ENV.
  if (args[0] == "--env" || args[0].starts_with("--env=")) {
    std::string value = args[0].size() > 5 ? args[0].substr(6) : "";
    args.erase(args.begin());
    if (value.empty() && !args.empty()) {
      value = args.front();
      args.erase(args.begin());
    }
    args.insert(args.begin(), {"env", value});
  }

  // The environment is read here, and only here.
  Env env;
  env.home = config::SealwickDir(cmdcommon::Env(config::kHomeVariable),
                                 cmdcommon::Env(config::UserHomeVariable()));
  env.passphraseFile = cmdcommon::Env(unlock::kPassphraseFileVariable);
  env.roots = http::TLSRoots{cmdcommon::Env("SSL_CERT_FILE"), cmdcommon::Env("SSL_CERT_DIR")};
  mldsa::PreferPath(cmdcommon::Env("SEALWICK_MLDSA_PATH"));

  const std::string command = args[0];
  const std::span<const std::string> rest(args.begin() + 1, args.end());
  if (command == "init") return runInit(rest, env);
  if (command == "did") return runDid(rest, env);
  if (command == "show") return runShow(rest, env);
  if (command == "check") return runCheck(rest, env);
  if (command == "rotate") return runRotate(rest, env);
  if (command == "passwd") return runPasswd(rest, env);
  if (command == "env") return runEnv(rest, env);
  print(stderr, Format("unknown command %q\n", command) + kUsage);
  return kRejected;
}
