// The facts about a document that go into its payload besides the digest:
// its size, the name recorded for it, its MIME type and the signing time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace sealwick::signer {

// Size in bytes as the file system reports it (links followed).
errors::Result<int64_t> statFile(const std::string& path);

// The last element of override when it is not empty, else of path; both "/"
// and "\" separate elements, trailing separators are ignored.
std::string recordedName(std::string_view path, std::string_view override);

// MIME type by extension, without parameters; "application/octet-stream"
// when nothing is known.
std::string detectMIME(std::string_view name);

// The system registry of content types that extends and overrides the
// built-in table (a mime.types file). The default is /etc/mime.types; an
// empty path uses the built-in table alone. Tests point it at their own file.
void SetMIMETypesFile(std::string path);

// UTC with exactly six fractional digits, truncated: 2024-03-05T08:09:10.000123Z.
std::string formatTimestamp(std::chrono::system_clock::time_point t);

}  // namespace sealwick::signer
