// The registry's content types: every HKEY_CLASSES_ROOT subkey that starts
// with a dot and has a "Content Type" string value.
#include <windows.h>

#include <string>

#include "signer/mime_system.h"
#include "text/utf16.h"

namespace sealwick::signer {

namespace {
std::string utf8(const wchar_t* w, size_t n) {
  return text::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w), n))
      .value_or(std::string());
}
}  // namespace

void forEachSystemType(const std::function<void(std::string_view, std::string_view)>& add) {
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    const LSTATUS rc =
        RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || len < 2 || name[0] != L'.') continue;
    wchar_t type[256];
    DWORD size = sizeof type;
    if (RegGetValueW(HKEY_CLASSES_ROOT, name, L"Content Type", RRF_RT_REG_SZ, nullptr, type,
                     &size) != ERROR_SUCCESS) {
      continue;
    }
    const std::string ext = utf8(name, len);
    const std::string value = utf8(type, wcsnlen(type, 256));
    if (!ext.empty() && !value.empty()) add(ext, value);
  }
}

}  // namespace sealwick::signer
