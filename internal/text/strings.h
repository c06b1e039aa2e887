// SPDX-License-Identifier: Apache-2.0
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
// s made safe to show on a terminal: control characters (C0, DEL and the
// C1 range, which includes CSI) and bytes that are not UTF-8 are written as
// escapes, so that text from a file name or a server cannot move the cursor,
// clear the screen or fake a line of output. Line feeds, carriage returns
// and tabs become \n, \r and \t (line feeds are kept as they are with
// keepLineBreaks, for messages that span lines); other bytes become \xNN, C1
// characters \u0080 to \u009f. Printable text, backslashes included, is
// unchanged. The bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069), which would make a name read in
// another order than it is written, become \u202a and the like too.
std::string EscapeControls(std::string_view s, bool keepLineBreaks = false);
// Whether cp is one of those bidirectional controls.
bool IsBidiControl(char32_t cp);

// At most the first max bytes of s, cut at a character boundary and ended
// with "…" when cut: the part of a long outside text that a message quotes.
std::string Excerpt(std::string_view s, size_t max = 64);

// The text split at "\n" without the lines for which drop is true, joined
// with "\n" again (the comment lines of sidecar files). Kept lines are not
// changed, carriage returns included.
std::string RemoveLines(std::string_view text,
                        const std::function<bool(std::string_view line)>& drop);

}  // namespace sealwick::text
