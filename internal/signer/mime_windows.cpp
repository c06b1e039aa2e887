// SPDX-License-Identifier: Apache-2.0
// The registry's content types: the "Content Type" string value of the
// HKEY_CLASSES_ROOT subkey named after the extension.
#include <windows.h>

#include <string>

#include "signer/mime_system.h"
#include "text/utf16.h"

namespace sealwick::signer {

bool HaveSystemTypes() {
  return true;
}

std::optional<std::string> SystemTypeOf(std::string_view ext) {
  auto key = text::Utf8ToUtf16(ext);
  if (!key || key->empty()) return std::nullopt;
  wchar_t type[256];
  DWORD size = sizeof type;
  if (RegGetValueW(HKEY_CLASSES_ROOT, reinterpret_cast<const wchar_t*>(key->c_str()),
                   L"Content Type", RRF_RT_REG_SZ, nullptr, type, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  auto value = text::Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(type), wcsnlen(type, 256)));
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace sealwick::signer
