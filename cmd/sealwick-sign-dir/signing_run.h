// SPDX-License-Identifier: Apache-2.0
// The signing run that follows file collection: it signs each file into a
// <file>.vrfy sidecar, prints one line per file and a summary, and returns the
// program's exit code.
#pragma once

#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "http/client.h"
#include "text/duration.h"

struct RunOptions {
  std::string Profile;
  std::string Reason;
  std::string Location;
  bool NoTimestamp = false;  // --no-timestamp
  // A progress line on standard error (a terminal) while files are signed.
  bool Progress = false;
  // From the environment, read once at start.
  std::string Home;  // the configuration home
  sealwick::text::Duration CacheMaxAge{0};
  sealwick::http::TLSRoots Roots;
  std::string FilesInFlight;   // SEALWICK_SIGN_JOBS as given
  std::string PassphraseFile;  // SEALWICK_PASSPHRASE_FILE as given
};

// files: as collected, sorted by absolute path; dir: the absolute directory
// (for relative names in the output).
int runSigning(const std::vector<sealwick::fileio::FileAt>& files, const std::string& dir,
               const RunOptions& options);
