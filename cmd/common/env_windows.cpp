// SPDX-License-Identifier: Apache-2.0
// The environment on Windows: its UTF-16 values, not getenv's copies in the
// ANSI code page (C:\Users\naïve would come out as bytes that are not UTF-8,
// a name outside the page as question marks).
#include <windows.h>

#include <string>

#include "common/env.h"
#include "text/utf16.h"

namespace sealwick::cmdcommon {

std::string Env(std::string_view name) {
  const auto wideName = text::Utf8ToUtf16(name);
  if (!wideName) return {};
  const auto* n = reinterpret_cast<const wchar_t*>(wideName->c_str());
  std::u16string value(64, u'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD got = GetEnvironmentVariableW(n, reinterpret_cast<wchar_t*>(value.data()),
                                              static_cast<DWORD>(value.size()));
    if (got == 0) return {};  // not set, or set to nothing
    // Too small: got is the size needed, terminator included.
    if (got >= value.size()) {
      value.resize(got);
      continue;
    }
    value.resize(got);
    return text::Utf16ToUtf8(value).value_or(std::string());
  }
}

}  // namespace sealwick::cmdcommon
