// The home directory on POSIX systems: $HOME, else the password database.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "config/internal.h"

namespace sealwick::config {

std::string userHomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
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
