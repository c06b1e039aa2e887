// Text helpers shared across packages: trimming white space and
// comparing or lowering letter case. ToLower and EqualFold handle non-ASCII
// letters through utf8proc so that an e-mail address or host written with
// accented capitals still matches; bytes that are not valid UTF-8 pass
// through unchanged. Protocol tokens (header names, hex digits, file
// extensions, JSON member names) fold ASCII letters only: with Unicode
// folding "\u212a" (Kelvin sign) would match "k".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sealwick::text {

// Removes leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);
// Lower-cases every letter.
std::string ToLower(std::string_view s);
// Equal without regard to letter case (simple case folding).
bool EqualFold(std::string_view a, std::string_view b);

// A-Z lowered; every other byte unchanged.
std::string ToLowerASCII(std::string_view s);
// Equal when A-Z and a-z are taken as the same; every other byte must match.
bool EqualFoldASCII(std::string_view a, std::string_view b);
// The text split at "\n" without the lines for which drop is true, joined
// with "\n" again (the comment lines of sidecar files). Kept lines are not
// changed, carriage returns included.
std::string RemoveLines(std::string_view text,
                        const std::function<bool(std::string_view line)>& drop);

}  // namespace sealwick::text
