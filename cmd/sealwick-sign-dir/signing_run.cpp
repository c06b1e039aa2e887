// Stand-in for the signing run until the signer is part of this build: it
// refuses to pretend and fails the run.
#include "signing_run.h"

#include <cstdio>

int runSigning(const std::vector<std::string>& /*files*/, const std::string& /*dir*/,
               const std::string& /*profile*/, const std::string& /*reason*/,
               const std::string& /*location*/) {
  std::fputs("Error: signing is not available in this build yet\n", stderr);
  return 1;
}
