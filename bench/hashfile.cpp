// SPDX-License-Identifier: Apache-2.0
// Hashes the files named on the command line with HashFile and prints each
// digest in the "digest  path" form, so tools/bench-hashfile.sh can time it
// against other SHA-256 tools on the same file and check the digests agree.
#include <cstdio>

#include "crypto/sign.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto digest = sealwick::crypto::HashFile(argv[i]);
    if (!digest) {
      std::fprintf(stderr, "%s: %s\n", argv[i], sealwick::errors::Text(digest.error()).c_str());
      status = 1;
      continue;
    }
    std::printf("%s  %s\n", digest->c_str(), argv[i]);
  }
  return status;
}
