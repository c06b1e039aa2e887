// The signing run of sealwick-sign-dir: one Signer for the whole run, one
// line per file in list order and a summary. Several files are in flight at
// once (SEALWICK_SIGN_JOBS, default chosen by the signer); the lines come
// back in list order all the same, so the output does not depend on it. A
// file that fails is reported and the run goes on; the exit code says
// whether any file failed.
#include "signing_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "signdir/collect.h"
#include "signer/batch.h"
#include "signer/signer.h"
#include "text/format.h"

namespace {

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

}  // namespace

int runSigning(const std::vector<std::string>& files, const std::string& dir,
               const std::string& profile, const std::string& reason, const std::string& location) {
  using sealwick::text::Format;
  auto signer = sealwick::signer::New(profile);
  if (!signer) {
    std::fflush(stdout);
    std::string msg = Format("\nError initializing signer: %v\n", signer.error());
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return 1;
  }
  const sealwick::signer::Signer& s = **signer;

  out(Format("\nSigning as: %s#%s\n", s.DID(), s.KeyID()));
  if (!reason.empty()) out(Format("Reason:     %s\n", reason));
  if (!location.empty()) out(Format("Location:   %s\n", location));
  out("\n");

  sealwick::signer::SignOptions options;
  options.Reason = reason;
  options.Location = location;
  const char* jobs = std::getenv(std::string(sealwick::signer::kFilesInFlightVariable).c_str());
  const size_t inFlight = sealwick::signer::ParseFilesInFlight(jobs != nullptr ? jobs : "")
                              .value_or(sealwick::signer::DefaultFilesInFlight(s, options));

  const auto start = std::chrono::steady_clock::now();
  int signedCount = 0;
  int failedCount = 0;
  sealwick::signer::SignAll(
      s, files, options, inFlight,
      [&](size_t i, const sealwick::errors::Result<sealwick::signer::SignResult>& result) {
        const std::string rel = sealwick::signdir::relativePath(dir, files[i]);
        if (!result) {
          out(Format("  [FAIL] %s — %v\n", rel, result.error()));
          ++failedCount;
        } else {
          out(Format("  [OK]   %s\n", rel));
          ++signedCount;
        }
      });
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out(Format("\nDone in %.1fs — %d signed, %d failed, %d total\n", elapsed, signedCount,
             failedCount, static_cast<int>(files.size())));
  std::fflush(stdout);
  return failedCount > 0 ? 1 : 0;
}
