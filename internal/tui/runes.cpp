// SPDX-License-Identifier: Apache-2.0
// A strict UTF-8 decoder (RFC 3629: shortest form only, no surrogates, at
// most U+10FFFF) and encoder.
#include "tui/runes.h"

namespace sealwick::tui {

// length is set for kRune alone; for the other kinds it is 0, so a caller must decide itself how
// far to skip or it would loop on the same byte.
RuneAt DecodeRune(std::string_view s) {
  if (s.empty()) return {RuneAt::Kind::kShort, 0, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {RuneAt::Kind::kRune, 1, b0};
  size_t len = 0;
  char32_t rune = 0;
  // The second byte's range rules out overlong forms, surrogates and values
  // above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xbf;
  // 0x80 to 0xbf are continuation bytes, and 0xc0 and 0xc1 could begin overlong forms only, so
  // these fall through to kInvalid.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    rune = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    rune = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    rune = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return {RuneAt::Kind::kInvalid, 0, 0};
  }
  for (size_t i = 1; i < len; ++i) {
    // Tested byte by byte, so a wrong byte wins over a missing one: e2 82 is kShort, but e2 28 is
    // kInvalid although it is also too short.
    if (i >= s.size()) return {RuneAt::Kind::kShort, 0, 0};
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xbf;
    if (b < min || b > max) return {RuneAt::Kind::kInvalid, 0, 0};
    // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
    rune = (rune << 6) | (b & 0x3f);
  }
  return {RuneAt::Kind::kRune, len, rune};
}

bool IsControl(char32_t rune) {
  return rune < 0x20 || (rune >= 0x7f && rune < 0xa0);
}

std::u32string TypedRunes(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    RuneAt r = DecodeRune(s);
    if (r.kind != RuneAt::Kind::kRune) {
      // Drops one byte, not the whole attempt, so in e2 61 the "a" survives. A character cut short
      // at the end of s is dropped the same way.
      s.remove_prefix(1);
      continue;
    }
    if (!IsControl(r.rune)) out.push_back(r.rune);
    s.remove_prefix(r.length);
  }
  return out;
}

// The ranges pick the shortest form, which DecodeRune requires. Surrogates and values above
// U+10FFFF are not checked for, so callers must pass a real code point.
std::string Utf8(char32_t rune) {
  std::string out;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xc0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3f));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xe0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (rune & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (rune & 0x3f));
  }
  return out;
}

std::string Utf8(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) out += Utf8(r);
  return out;
}

}  // namespace sealwick::tui
