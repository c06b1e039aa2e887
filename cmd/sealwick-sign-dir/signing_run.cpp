// SPDX-License-Identifier: Apache-2.0
// The signing run of sealwick-sign-dir: one Signer for the whole run, one
// line per file in list order and a summary. Several files are in flight at
// once (SEALWICK_SIGN_JOBS as main read it, default chosen by the signer); the lines come
// back in list order all the same, so the output does not depend on it. A
// file that fails is reported and the run goes on; the exit code says
// whether any file failed. What was degraded goes to standard error:
// the run's own matters once before the first file, a file's right after
// its line; standard output is the same as without them.
#include "signing_run.h"

#include <chrono>
#include <cstdio>

#include "console/progress.h"
#include "fileio/fileio.h"
#include "signdir/collect.h"
#include "signer/batch.h"
#include "signer/notices.h"
#include "signer/signer.h"
#include "text/format.h"
#include "text/strings.h"
#include "unlock/unlock.h"

namespace {

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

void warn(const std::string& text) {
  std::fflush(stdout);
  const std::string line =
      "Warning: " + sealwick::text::EscapeControls(text, /*keepLineBreaks=*/true) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void initFailed(const sealwick::errors::Error& err) {
  std::fflush(stdout);
  std::string msg = sealwick::text::Format("\nError initializing signer: %v\n", err);
  std::fwrite(msg.data(), 1, msg.size(), stderr);
}

}  // namespace

int runSigning(const std::vector<sealwick::fileio::FileAt>& files, const std::string& dir,
               const RunOptions& options) {
  using sealwick::text::EscapeControls;
  using sealwick::text::Format;
  const std::string& reason = options.Reason;
  const std::string& location = options.Location;
  sealwick::signer::NewOptions newOptions;
  newOptions.Home = options.Home;
  newOptions.CacheMaxAge = options.CacheMaxAge;
  newOptions.Roots = options.Roots;
  newOptions.NoTimestamp = options.NoTimestamp;
  newOptions.Passphrase = sealwick::unlock::ForRun(options.PassphraseFile);
  auto signer = sealwick::signer::New(options.Profile, newOptions);
  if (!signer) {
    initFailed(signer.error());
    return 1;
  }
  const sealwick::signer::Signer& s = **signer;
  for (const std::string& w : sealwick::signer::RunWarnings(s, options.NoTimestamp)) warn(w);
  sealwick::signer::SignOptions signOptions;
  signOptions.Reason = reason;
  signOptions.Location = location;
  signOptions.NoTimestamp = options.NoTimestamp;

  out(Format("\nSigning as: %s#%s\n", s.DID(), s.KeyID()));
  if (!reason.empty()) out(Format("Reason:     %s\n", reason));
  if (!location.empty()) out(Format("Location:   %s\n", location));
  out("\n");

  const size_t inFlight = sealwick::signer::ParseFilesInFlight(options.FilesInFlight)
                              .value_or(sealwick::signer::DefaultFilesInFlight(s, signOptions));

  const auto start = std::chrono::steady_clock::now();
  int signedCount = 0;
  int failedCount = 0;
  // Drawn on standard error between the lines of standard output, each of
  // which it makes way for; those lines are the same with it or without.
  sealwick::console::ProgressLine progress(options.Progress ? stderr : nullptr);
  size_t filesDone = 0;
  uint64_t bytesDone = 0;
  auto showProgress = [&] {
    if (!options.Progress) return;
    std::fflush(stdout);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.Show(sealwick::console::SignProgressText(filesDone, files.size(), bytesDone, elapsed));
  };
  showProgress();
  sealwick::signer::SignAll(
      s, files, signOptions, inFlight,
      [&](size_t i, const sealwick::errors::Result<sealwick::signer::SignResult>& result) {
        progress.Clear();
        ++filesDone;
        if (options.Progress) {
          if (auto info = sealwick::fileio::Info(files[i].Path)) bytesDone += info->Size;
        }
        const std::string rel = EscapeControls(sealwick::signdir::relativePath(dir, files[i].Path));
        if (!result) {
          out(Format("  [FAIL] %s — %s\n", rel,
                     EscapeControls(sealwick::errors::Text(result.error()),
                                    /*keepLineBreaks=*/true)));
          ++failedCount;
        } else {
          out(Format("  [OK]   %s\n", rel));
          ++signedCount;
          for (const std::string& w : sealwick::signer::FileWarnings(s, signOptions, *result))
            warn(rel + ": " + w);
        }
        showProgress();
      });
  progress.Clear();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out(Format("\nDone in %.1fs — %d signed, %d failed, %d total\n", elapsed, signedCount,
             failedCount, static_cast<int>(files.size())));
  std::fflush(stdout);
  return failedCount > 0 ? 1 : 0;
}
