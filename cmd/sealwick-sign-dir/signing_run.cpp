// The signing run of sealwick-sign-dir: one Signer for the whole run, the
// files signed one after another in list order, one line per file and a
// summary. A file that fails is reported and the run goes on; the exit code
// says whether any file failed. What was degraded goes to standard error:
// the run's own matters once before the first file, a file's right after
// its line; standard output is the same as without them.
#include "signing_run.h"

#include <chrono>
#include <cstdio>

#include "signdir/collect.h"
#include "signer/notices.h"
#include "signer/signer.h"
#include "text/format.h"
#include "text/strings.h"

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

int runSigning(const std::vector<std::string>& files, const std::string& dir,
               const RunOptions& options) {
  using sealwick::text::EscapeControls;
  using sealwick::text::Format;
  const std::string& reason = options.Reason;
  const std::string& location = options.Location;
  auto signer = sealwick::signer::New(options.Profile);
  if (!signer) {
    initFailed(signer.error());
    return 1;
  }
  const sealwick::signer::Signer& s = **signer;
  auto runWarnings = sealwick::signer::RunWarnings(s, options.NoTimestamp);
  if (!runWarnings) {
    initFailed(runWarnings.error());
    return 1;
  }
  for (const std::string& w : *runWarnings) warn(w);
  sealwick::signer::SignOptions signOptions;
  signOptions.Reason = reason;
  signOptions.Location = location;
  signOptions.NoTimestamp = options.NoTimestamp;

  out(Format("\nSigning as: %s#%s\n", s.DID(), s.KeyID()));
  if (!reason.empty()) out(Format("Reason:     %s\n", reason));
  if (!location.empty()) out(Format("Location:   %s\n", location));
  out("\n");

  const auto start = std::chrono::steady_clock::now();
  int signedCount = 0;
  int failedCount = 0;
  for (const std::string& file : files) {
    const std::string rel = EscapeControls(sealwick::signdir::relativePath(dir, file));
    auto result = s.SignWithResult(file, signOptions);
    if (!result) {
      out(Format("  [FAIL] %s — %s\n", rel,
                 EscapeControls(sealwick::errors::Text(result.error()), /*keepLineBreaks=*/true)));
      ++failedCount;
    } else {
      out(Format("  [OK]   %s\n", rel));
      ++signedCount;
      for (const std::string& w : sealwick::signer::FileWarnings(s, signOptions, *result))
        warn(rel + ": " + w);
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out(Format("\nDone in %.1fs — %d signed, %d failed, %d total\n", elapsed, signedCount,
             failedCount, static_cast<int>(files.size())));
  std::fflush(stdout);
  return failedCount > 0 ? 1 : 0;
}
