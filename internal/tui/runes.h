// SPDX-License-Identifier: Apache-2.0
// Code points of UTF-8 text, for the key decoder and the text field. Both must
// keep control characters and bytes that are not UTF-8 out of typed text, and
// the decoder must tell a character cut short at the end of a read (wait for
// the rest) from bytes that can never form one (drop them), so the two share
// this strict decoder rather than a lenient library call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sealwick::tui {

// What s begins with: a whole code point, the start of one cut short by the
// end of s, or a byte that cannot begin one (overlong forms, surrogates and
// values above U+10FFFF included).
struct RuneAt {
  enum class Kind { kRune, kShort, kInvalid };
  Kind kind = Kind::kInvalid;
  size_t length = 0;  // bytes of the code point (kRune)
  char32_t rune = 0;
};
RuneAt DecodeRune(std::string_view s);

// C0 and C1 controls and DEL.
bool IsControl(char32_t rune);

// The characters of s that may be typed: invalid bytes and controls dropped.
std::u32string TypedRunes(std::string_view s);

std::string Utf8(char32_t rune);
std::string Utf8(std::u32string_view runes);

}  // namespace sealwick::tui
