// The home directory on Windows: the user's profile folder (what
// %USERPROFILE% names), asked of the shell rather than read from the
// environment, which wine and some shells fill with a POSIX $HOME.
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "config/internal.h"
#include "text/utf16.h"

namespace sealwick::config {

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
