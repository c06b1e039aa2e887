// SPDX-License-Identifier: Apache-2.0
// sealwick-sign-dir: signs every file of a directory, flat or recursively.
// This file is the command front end: options (which may follow the
// directory), validation of the directory, file collection and the dry run;
// the signing itself is runSigning's. Exit codes: 0 done, 1 failure, 2
// options rejected. Names from the file system, and error texts, are printed
// through text::EscapeControls, so a file name cannot repaint the terminal.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "cliargs/reorder.h"
#include "common/env.h"
#include "config/config.h"
#include "console/console.h"
#include "fileio/fileio.h"
#include "flags/flags.h"
#include "mldsa/mldsa.h"
#include "signdir/collect.h"
#include "signer/batch.h"
#include "signing_run.h"
#include "text/format.h"
#include "text/strings.h"
#include "unlock/unlock.h"
#include "version/version.h"

namespace {

constexpr const char* kVersion = sealwick::version::kSignDir;

void print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
}

void printUsage(const sealwick::flags::OptionSet& options) {
  std::string usage = "Usage: sealwick-sign-dir <directory> [flags]\n\nFlags:\n";
  usage += options.Listing();
  usage +=
      "\nExamples:\n"
      "  sealwick-sign-dir ./content --profile finance --reason \"Release v2.1\"\n"
      "  sealwick-sign-dir /var/www/html --recursive --profile active\n"
      "  sealwick-sign-dir ./docs --recursive --dry-run\n";
  print(stderr, usage);
}

// "Warning: <text>" on standard error, after what standard output holds so far.
void warn(const std::string& text) {
  std::fflush(stdout);
  print(stderr, "Warning: " + text + "\n");
}

bool isDirectory(const std::string& path) {
  auto info = sealwick::fileio::Info(path);
  return info && info->Directory;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sealwick;
  using text::Format;

  // Everything the run takes from the environment is read here, once.
  RunOptions run;
  run.Home = config::SealwickDir(cmdcommon::Env(config::kHomeVariable),
                                 cmdcommon::Env(config::UserHomeVariable()));
  run.CacheMaxAge = cache::MaxAgeOf(cmdcommon::Env(cache::kMaxAgeVariable));
  run.Roots = http::TLSRoots{cmdcommon::Env("SSL_CERT_FILE"), cmdcommon::Env("SSL_CERT_DIR")};
  run.FilesInFlight = cmdcommon::Env(signer::kFilesInFlightVariable);
  run.PassphraseFile = cmdcommon::Env(unlock::kPassphraseFileVariable);
  const std::string pwd = cmdcommon::Env("PWD");
  mldsa::PreferPath(cmdcommon::Env("SEALWICK_MLDSA_PATH"));

  std::string profile, reason, location;
  bool recursive = false, dryRun = false, version = false, noTimestamp = false;
  std::vector<std::string> exclude;
  flags::OptionSet options;
  options.Text(&profile, "profile", "signing profile name (default: activeProfile)");
  options.Text(&reason, "reason", "reason for signing");
  options.Text(&location, "location", "location information");
  options.Switch(&recursive, "recursive", "sign files in all subdirectories");
  options.Switch(&dryRun, "dry-run", "list files that would be signed, without signing");
  options.Repeated(&exclude, "exclude",
                   "additional extension to skip (repeatable, e.g. --exclude .log)");
  options.Switch(&version, "version", "print version and exit");
  options.Switch(&noTimestamp, "no-timestamp",
                 "sign without trusted timestamps, whatever the configuration says");

  const std::vector<std::string> args = console::Arguments(argc, argv);
  flags::Outcome parsed = options.Parse(cliargs::Reorder(options, args));
  if (parsed.kind == flags::Outcome::Kind::kHelp) {
    printUsage(options);
    return 0;
  }
  if (parsed.kind == flags::Outcome::Kind::kError) {
    print(stderr, parsed.message + "\n");
    printUsage(options);
    return 2;
  }

  if (version) {
    print(stdout, Format("sealwick-sign-dir v%s\n", kVersion));
    return 0;
  }

  if (options.Args().empty()) {
    printUsage(options);
    if (argc <= 1) console::HoldForExit();
    return 1;
  }

  if (options.Args().size() > 1) {
    std::string ignored;
    for (size_t i = 1; i < options.Args().size(); ++i)
      ignored += (i > 1 ? " " : "") + text::Quote(options.Args()[i]);
    warn("one directory is signed per run; ignoring " + ignored);
  }

  auto dir = signdir::absolutePath(options.Args()[0], pwd);
  if (!dir) {
    print(stderr, Format("Error: %s\n", text::EscapeControls(errors::Text(dir.error()), true)));
    return 1;
  }
  if (!isDirectory(*dir)) {
    print(stderr, Format("Error: '%s' is not a directory.\n", text::EscapeControls(*dir)));
    return 1;
  }

  signdir::Filter filter;
  for (const std::string& value : exclude) filter.addExclude(value);

  // Every directory with files to sign stays open until its files are
  // signed; a tree of thousands of directories needs more than the usual
  // soft limit allows.
  fileio::RaiseOpenFileLimit();
  auto collected = signdir::collectFiles(*dir, recursive, filter);
  if (!collected) {
    print(stderr,
          Format("Error: %s\n", text::EscapeControls(errors::Text(collected.error()), true)));
    return 1;
  }
  for (const auto& [path, err] : collected->Unreadable) {
    warn(Format("skipped unreadable directory %s: %s",
                text::EscapeControls(signdir::relativePath(*dir, path)),
                text::EscapeControls(errors::Text(err), true)));
  }
  const std::vector<fileio::FileAt>& files = collected->Files;
  if (files.empty()) {
    print(stdout, "No files to sign.\n");
    return 0;
  }

  print(stdout, Format("Sealwick v%s — Batch Directory Signer\n", kVersion));
  print(stdout, Format("Found %d file(s) to sign in %s (%s)\n", files.size(),
                       text::EscapeControls(*dir), recursive ? "recursive" : "flat"));

  if (dryRun) {
    std::string listing = "\nDry run — files that would be signed:\n";
    for (const fileio::FileAt& f : files)
      listing += Format("  %s\n", text::EscapeControls(signdir::relativePath(*dir, f.Path)));
    print(stdout, listing);
    return 0;
  }

  std::fflush(stdout);
  run.Profile = profile;
  run.Reason = reason;
  run.Location = location;
  run.NoTimestamp = noTimestamp;
  run.Progress = sealwick::console::IsTerminal(stderr);
  return runSigning(files, *dir, run);
}
