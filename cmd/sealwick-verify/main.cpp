// SPDX-License-Identifier: Apache-2.0
// sealwick-verify: checks sidecars against their files, the signer's DID
// document and the timestamp authorities, under the policy of config.json
// and the options. Exit codes: 0 every file verified, 1 at least one did
// not, 2 options rejected or an error that stopped the run.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "cliargs/reorder.h"
#include "common/env.h"
#include "config/config.h"
#include "console/console.h"
#include "fileio/fileio.h"
#include "flags/flags.h"
#include "http/client.h"
#include "mldsa/mldsa.h"
#include "text/format.h"
#include "text/strings.h"
#include "verifier/verifier.h"
#include "version/version.h"

namespace {

using namespace sealwick;
using text::Format;

// Runs one verification from the command line to an exit code. Options are parsed into local
// variables, then joined with the environment and config.json into one policy; the arguments are
// expanded into a list of targets, and a Verifier reports on each through a callback that prints
// and counts failures. Anything that prevents the run from starting returns through stop() with
// code 2, while a file that fails only raises the count, so the remaining files are still checked.
constexpr int kVerified = 0, kNotVerified = 1, kStopped = 2;

// Writes by length, so a NUL inside the text does not cut it short, and flushes each time so that
// stdout and stderr keep their order when both go to the same place.
void print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

void printUsage(const flags::OptionSet& options) {
  std::string usage =
      "Usage: sealwick-verify <file | file.vrfy | directory>... [flags]\n"
      "\n"
      "Checks each file against its .vrfy sidecar: the digest and size, the signer's\n"
      "DID document, the Ed25519 and ML-DSA-44 proofs and the trusted timestamps.\n"
      "\nFlags:\n";
  usage += options.Listing();
  usage +=
      "\nExit codes: 0 every file verified, 1 at least one did not, 2 usage or an error.\n"
      "\nExamples:\n"
      "  sealwick-verify report.pdf\n"
      "  sealwick-verify ./signed --recursive --timestamps 2 --require-pq\n"
      "  sealwick-verify contract.pdf --signer did:web:acme.example --json\n"
      "\nWithout --signer or trustedSigners in config.json any signer's file can verify;\n"
      "the report then says the signer is not pinned.\n";
  print(stderr, usage);
}

// Messages can carry paths and option values as typed, so control characters are escaped before
// they reach the terminal. Returning the code lets callers write `return stop(...)`.
int stop(const std::string& message) {
  print(stderr, "Error: " + text::EscapeControls(message, true) + "\n");
  return kStopped;
}

}  // namespace

int main(int argc, char** argv) {
  // The option set keeps pointers to these variables and Parse fills them, so they have to outlive
  // it. The timestamp count is taken as text because its range is checked further down.
  std::string timestamps;
  std::vector<std::string> signers;
  bool recursive = false, requirePQ = false, pqOptional = false, asJSON = false, quiet = false,
       version = false;
  flags::OptionSet options;
  options.Switch(&recursive, "recursive", "also verify the files of subdirectories");
  options.Text(&timestamps, "timestamps",
               "distinct trusted authorities that must have stamped (default: the required "
               "ones of config.json)");
  options.Switch(&requirePQ, "require-pq", "require the ML-DSA-44 proof");
  options.Switch(&pqOptional, "pq-optional",
                 "accept a file without the ML-DSA-44 proof although the signer's DID document "
                 "lists a post-quantum key");
  options.Repeated(&signers, "signer",
                   "a DID (optionally DID#key) trusted to sign; may be given several times "
                   "(default: trustedSigners of config.json)");
  options.Switch(&asJSON, "json", "one JSON object per file");
  options.Switch(&quiet, "quiet", "print only failures");
  options.Switch(&version, "version", "print version and exit");

  const std::vector<std::string> args = console::Arguments(argc, argv);
  flags::Outcome parsed = options.Parse(cliargs::Reorder(options, args));
  if (parsed.kind == flags::Outcome::Kind::kHelp) {
    printUsage(options);
    return 0;
  }
  if (parsed.kind == flags::Outcome::Kind::kError) {
    print(stderr, parsed.message + "\n");
    printUsage(options);
    return kStopped;
  }
  // Comes before the check for missing arguments, so that --version works without naming a file.
  if (version) {
    print(stdout, Format("sealwick-verify v%s\n", version::kSuite));
    return 0;
  }
  if (options.Args().empty()) {
    printUsage(options);
    return kStopped;
  }

  verifier::PolicyOptions policyOptions;
  policyOptions.RequirePQ = requirePQ;
  policyOptions.PQOptional = pqOptional;
  // An empty value would ask for no signer at all: a script passing an unset
  // variable would lose the check without a word.
  for (const std::string& s : signers)
    if (s.empty()) return stop("--signer needs the DID that must have signed");
  policyOptions.Signers = signers;
  // WasSet separates an explicit 0 from an absent option: 0 is passed on as a requirement of zero
  // authorities, while absence leaves Timestamps unset and the choice to the policy.
  if (options.WasSet("timestamps")) {
    int64_t n = -1;
    auto [end, ec] = std::from_chars(timestamps.data(), timestamps.data() + timestamps.size(), n);
    // from_chars stops at the first character it cannot use, so the end pointer has to be compared
    // too: "2x" parses as 2 but ends at the x and is refused. Empty text and numbers too large for
    // int64_t set ec; 0 and 1000 pass, 1001 does not.
    if (ec != std::errc() || end != timestamps.data() + timestamps.size() || n < 0 || n > 1000)
      return stop(Format("--timestamps %q is not a number of authorities", timestamps));
    policyOptions.Timestamps = n;
  }

  // The environment is read here, and only here.
  const std::string home = config::SealwickDir(cmdcommon::Env(config::kHomeVariable),
                                               cmdcommon::Env(config::UserHomeVariable()));
  const std::string configPath = config::ConfigPath(home);
  const text::Duration cacheMaxAge = cache::MaxAgeOf(cmdcommon::Env(cache::kMaxAgeVariable));
  const http::TLSRoots roots{cmdcommon::Env("SSL_CERT_FILE"), cmdcommon::Env("SSL_CERT_DIR")};
  const std::string pwd = cmdcommon::Env("PWD");
  mldsa::PreferPath(cmdcommon::Env("SEALWICK_MLDSA_PATH"));
  std::optional<config::Config> cfg;
  // A document that is not there is the first thing to say, before what is
  // wrong with the configuration.
  auto missingFirst = [&](const std::string& problem) {
    // Reports the first argument that does not exist and falls back to the given problem when none
    // is missing. Other errors from Info are passed over here. Both ways end with code 2.
    for (const std::string& arg : options.Args()) {
      if (auto info = fileio::Info(arg); !info && fileio::IsNotExist(info.error()))
        return stop(Format("cannot read %s: %v", arg, info.error()));
    }
    return stop(problem);
  };
  // No config.json is a configuration of its own; one that is there must load.
  const auto configInfo = fileio::Info(configPath);
  // Only "does not exist" counts as having no configuration. A config.json that is there but
  // cannot be examined, for example for lack of permission, must not silently drop the policy it
  // holds.
  const bool noConfig = !configInfo && fileio::IsNotExist(configInfo.error());
  // Three ways on: a loaded file fills cfg; a failed load of a file not known to be absent stops
  // the run; an absent file leaves cfg empty, unless a positive --timestamps needs its
  // authorities. Without the file, --timestamps 0 goes through and --timestamps 1 stops.
  if (auto loaded = config::Load(configPath)) {
    cfg = std::move(*loaded);
  } else if (!noConfig) {
    return missingFirst(Format("cannot load %s: %v", configPath, loaded.error()));
  } else if (policyOptions.Timestamps.value_or(0) > 0) {
    return missingFirst(Format(
        "--timestamps needs the trusted authorities of %s, which does not exist", configPath));
  }
  const verifier::Policy policy = verifier::PolicyOf(cfg ? &*cfg : nullptr, policyOptions);

  auto targets = verifier::TargetsOf(options.Args(), recursive, pwd);
  if (!targets) return stop(errors::Text(targets.error()));
  // Unreadable entries do not end the run, but they are remembered for the exit code. If nothing
  // else is left to verify, the run stops with 2 instead.
  for (const std::string& u : targets->Unreadable)
    print(stderr, "Warning: cannot read " + text::EscapeControls(u, true) + "\n");
  if (targets->List.empty()) return stop("no files to verify");

  const verifier::Verifier v(cache::Cache::InHome(home, cacheMaxAge), roots, policy);
  size_t bad = 0;
  // The count and the output are shared by all calls of this callback and have no lock, so it
  // relies on the calls not overlapping.
  v.VerifyAll(targets->List, 0, [&](size_t, const verifier::Report& report) {
    bad += !report.Verified();
    // With --json, quiet drops verified files here; in text mode FormatText is given the flag and
    // decides.
    if (asJSON && !(quiet && report.Verified())) print(stdout, verifier::FormatJSON(report));
    if (!asJSON) print(stdout, verifier::FormatText(report, quiet));
  });
  const size_t total = targets->List.size();
  // A single file needs no summary, and JSON output stays one object per file. With --quiet, three
  // files of which one failed still give Summary(2, 1); three verified files give none.
  if (!asJSON && total > 1 && (!quiet || bad > 0))
    print(stdout, verifier::Summary(total - bad, bad));
  // Five verified files and one unreadable entry return 1, since not everything asked for was
  // checked.
  return bad == 0 && targets->Unreadable.empty() ? kVerified : kNotVerified;
}
