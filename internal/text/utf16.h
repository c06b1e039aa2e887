// SPDX-License-Identifier: Apache-2.0
// UTF-8 and UTF-16, for the Windows boundary: the programs work in UTF-8,
// Windows names files, arguments and console text in UTF-16. Neither
// direction guesses: a byte sequence that is not UTF-8, or a lone surrogate
// (a name Windows allows but Unicode does not), is no text at all, so a
// caller reports it instead of passing on a mangled name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sealwick::text {

std::optional<std::u16string> Utf8ToUtf16(std::string_view s);
std::optional<std::string> Utf16ToUtf8(std::u16string_view s);

}  // namespace sealwick::text
