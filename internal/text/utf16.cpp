// SPDX-License-Identifier: Apache-2.0
#include "text/utf16.h"

#include <cstdint>

namespace sealwick::text {

// Stops at the first malformed sequence and discards what was converted so far. Empty input gives
// an empty string, not nullopt.
std::optional<std::u16string> Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    uint32_t cp;
    size_t len;
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if (b0 >= 0xc2 && b0 < 0xe0) {
      cp = b0 & 0x1fu;
      len = 2;
    } else if (b0 >= 0xe0 && b0 < 0xf0) {
      cp = b0 & 0x0fu;
      len = 3;
    } else if (b0 >= 0xf0 && b0 < 0xf5) {
      cp = b0 & 0x07u;
      len = 4;
    } else {
      // Reached by stray continuation bytes, by 0xc0 and 0xc1, which could only begin overlong
      // forms, and by 0xf5 and up, which would exceed U+10FFFF.
      return std::nullopt;
    }
    // Must precede the loop below, which reads up to s[i + len - 1].
    if (i + len > s.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<uint8_t>(s[i + k]);
      if ((b & 0xc0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by sequence length. The bytes e0 80 80 decode to 0, below the 0x800 that
    // three bytes require, and are refused.
    if (cp < kLeast[len] || (cp >= 0xd800 && cp < 0xe000) || cp > 0x10ffff) return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 less 0x10000 is 0xf600: the top ten bits, 0x3d, give 0xd83d and the low ten,
      // 0x200, give 0xde00.
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xd800 && cp < 0xdc00) {
      // A high surrogate needs a low one right after it; the bounds test comes first so that s[i +
      // 1] is not read past the end.
      if (i + 1 >= s.size() || s[i + 1] < 0xdc00 || s[i + 1] >= 0xe000) return std::nullopt;
      cp = 0x10000 + ((cp - 0xd800) << 10) + (s[i + 1] - 0xdc00u);
      // The low surrogate is already used, so the loop must not meet it again and take it for a
      // lone one.
      ++i;
    } else if (cp >= 0xdc00 && cp < 0xe000) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // U+00E9 becomes 0xc3 0xa9: the top bits go in the lead byte, the low six in the
      // continuation byte.
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  return out;
}

}  // namespace sealwick::text
