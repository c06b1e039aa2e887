// SPDX-License-Identifier: Apache-2.0
// Unicode-aware trimming and case handling for configuration values.
#include "text/strings.h"

#include <utf8proc.h>

namespace sealwick::text {
namespace {

// Decodes one code point at s[i]; an invalid byte comes back as -1 with
// length 1.
utf8proc_int32_t decode(std::string_view s, size_t i, size_t& len) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // An invalid sequence gives a negative n. Reporting length 1 keeps the callers' loops moving and
  // confines the damage to one byte, with decoding tried afresh at the next.
  if (n <= 0) {
    len = 1;
    return -1;
  }
  len = static_cast<size_t>(n);
  return cp;
}

// The -1 that decode returns for an invalid byte matches no case and no range, so trimming stops
// at such a byte.
bool isSpace(utf8proc_int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  // Takes the highest hex digit first: 0x1b with two digits shifts by 4, then 0, and appends "1b".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}

}  // namespace

std::string EscapeControls(std::string_view s, bool keepLineBreaks) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const utf8proc_int32_t cp = decode(s, i, len);
    if (cp < 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
    } else if (cp == '\n') {
      out += keepLineBreaks ? "\n" : "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7f) {
      // Line feed, carriage return and tab are also below 0x20, so their branches must come before
      // this one. ESC ends up here as \x1b.
      appendHex(out, "\\x", static_cast<unsigned>(cp), 2);
    } else if ((cp >= 0x80 && cp <= 0x9f) || IsBidiControl(static_cast<char32_t>(cp))) {
      // Four digits are enough, since the largest code point that reaches this branch is U+2069.
      appendHex(out, "\\u", static_cast<unsigned>(cp), 4);
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  return out;
}

bool IsBidiControl(char32_t cp) {
  return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string Excerpt(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    decode(s, i, len);
    // A character that would cross the limit is left out whole. With max 4, "abc€" stops at i = 3
    // because 3 + 3 > 4, giving "abc…". The ellipsis adds three bytes beyond max.
    if (i + len > max) break;
    i += len;
    end = i;
  }
  return std::string(s.substr(0, end)) + "\xe2\x80\xa6";
}

// The result is a view into s, so the caller must keep the underlying bytes alive.
std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    if (!isSpace(decode(s, begin, len))) break;
    begin += len;
  }
  // Starting at begin makes text of nothing but white space come out empty.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    size_t len;
    bool space = isSpace(decode(s, i, len));
    i += len;
    // Moves only past characters that are not space, so inner spaces survive: for " a b " end goes
    // to 2, then 4, and the result is "a b".
    if (!space) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    utf8proc_int32_t cp = decode(s, i, len);
    if (cp < 0) {
      out.push_back(s[i]);
    } else {
      // The lower-case form can differ in length from the original, so it is encoded anew: the
      // Kelvin sign takes three bytes, its lower-case "k" one.
      utf8proc_uint8_t buf[4];
      auto n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    i += len;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    utf8proc_int32_t x = decode(a, i, la), y = decode(b, j, lb);
    if (x < 0 || y < 0) {
      // An invalid byte equals only the same byte; it never matches a decoded character.
      if (la != lb || a.substr(i, la) != b.substr(j, lb)) return false;
    } else if (x != y && utf8proc_tolower(x) != utf8proc_tolower(y) &&
               utf8proc_toupper(x) != utf8proc_toupper(y)) {
      // Letters differ only if both their lower and upper forms differ. The two small sigmas, σ
      // and ς, have different lower forms but share the capital Σ, so they match.
      return false;
    }
    i += la;
    j += lb;
  }
  // Text left over on either side means no match. Byte sizes can't be compared up front, as the
  // two cases of a letter may differ in length.
  return i == a.size() && j == b.size();
}

namespace {
constexpr char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Folding ASCII never changes the length, so unequal sizes settle it at once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

std::string RemoveLines(std::string_view text,
                        const std::function<bool(std::string_view line)>& drop) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  // The bound includes text.size() so that the empty piece after a final "\n" is visited too:
  // "a\n" yields "a" and "", and keeps its line feed. Empty text calls drop once, with an empty
  // line.
  for (size_t pos = 0; pos <= text.size();) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = text.substr(pos, eol - pos);
    if (!drop(line)) {
      // The separator goes before each kept line but the first, so dropping the first line of
      // "#x\na" leaves "a" with no line feed in front.
      if (!first) out += '\n';
      out.append(line);
      first = false;
    }
    // After the last line eol equals text.size(), so pos goes one past it and ends the loop.
    pos = eol + 1;
  }
  return out;
}

}  // namespace sealwick::text
