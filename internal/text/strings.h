// Text helpers shared across packages: trimming white space and
// comparing or lowering letter case. Non-ASCII letters are handled through
// utf8proc so that an e-mail address or host written with accented capitals
// still matches; bytes that are not valid UTF-8 pass through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace sealwick::text {

// Removes leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);
// Lower-cases every letter.
std::string ToLower(std::string_view s);
// Equal without regard to letter case (simple case folding).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace sealwick::text
