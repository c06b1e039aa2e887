// SPDX-License-Identifier: Apache-2.0
// The home directory on POSIX systems: the password database's.
#include <pwd.h>
#include <unistd.h>

#include "config/config.h"
#include "config/internal.h"

namespace sealwick::config {

std::string_view UserHomeVariable() {
  return "HOME";
}

std::string userHomeDir() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace sealwick::config
