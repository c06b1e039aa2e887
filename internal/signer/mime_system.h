// The content types the operating system registers outside the mime.types
// file: none on POSIX (the file is the registry there), the
// HKEY_CLASSES_ROOT\.<ext> "Content Type" values on Windows
// (mime_posix.cpp, mime_windows.cpp). Not part of the package's interface.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sealwick::signer {

// Calls add(extension with its dot, type) for each registered type.
void forEachSystemType(const std::function<void(std::string_view, std::string_view)>& add);

}  // namespace sealwick::signer
