// SPDX-License-Identifier: Apache-2.0
// The home directory on Windows: %USERPROFILE%, which the programs read, and
// when it is not set the user's profile folder asked of the shell. Never
// HOME: wine and some shells fill it with a POSIX path.
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "config/config.h"
#include "config/internal.h"
#include "text/utf16.h"

namespace sealwick::config {

std::string_view UserHomeVariable() {
  return "USERPROFILE";
}

std::string userHomeDir() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) {
    std::u16string_view w(reinterpret_cast<const char16_t*>(path), wcslen(path));
    out = text::Utf16ToUtf8(w).value_or(std::string());
  }
  CoTaskMemFree(path);
  return out;
}

}  // namespace sealwick::config
