// SPDX-License-Identifier: Apache-2.0
// The content types the operating system registers outside the mime.types
// file: none on POSIX (the file is the registry there), the
// HKEY_CLASSES_ROOT\.<ext> "Content Type" values on Windows
// (mime_posix.cpp, mime_windows.cpp). Not part of the package's interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sealwick::signer {

// Whether the system has such a registry at all.
bool HaveSystemTypes();

// The type registered for ext (with its dot, lower case), if any. Asked per
// extension: reading the whole registry costs more than a run asks for.
std::optional<std::string> SystemTypeOf(std::string_view ext);

}  // namespace sealwick::signer
