// Writing side of the JSON layer: one streaming writer for every style and one
// string-escaping routine.
//
// The escaping routine is the hot path: a file body travels through it as one
// Base64 string of hundreds of megabytes. It therefore never handles a byte on
// its own unless it has to: eight bytes at a time are tested for anything that
// needs attention (control bytes, quote, backslash, non-ASCII, and <>& when
// the style escapes them), and clean stretches, valid multi-byte UTF-8
// included, are appended in one copy.
//
// Numbers: integers in plain decimal; doubles in their shortest round-trip
// digits, laid out plainly from 1e-6 up to 1e21 and in exponent form (1e+21,
// 1e-7) outside, so that values re-encoded from a parsed tree keep the text
// other programs of the suite produce for them.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/json.h"

namespace sealwick::json {
namespace {

enum : uint8_t { kPlain = 0, kEscape = 1, kHTML = 2, kHigh = 3 };

constexpr auto kClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscape;
  t['"'] = kEscape;
  t['\\'] = kEscape;
  t['<'] = kHTML;
  t['>'] = kHTML;
  t['&'] = kHTML;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  return t;
}();

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Non-zero when some byte of x is zero (exact: no false negatives).
constexpr uint64_t hasZero(uint64_t x) {
  return (x - kOnes) & ~x & kHighBits;
}
constexpr uint64_t hasByte(uint64_t x, uint8_t b) {
  return hasZero(x ^ (kOnes * b));
}

// Non-zero when any of the eight bytes needs more than a copy.
inline bool chunkNeedsWork(const unsigned char* p, bool html) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  // Bytes below 0x20: subtracting 0x20 borrows into the top bit. Non-ASCII
  // bytes are caught by the top bit itself.
  uint64_t bad = (x | ((x - kOnes * 0x20) & ~x)) & kHighBits;
  bad |= hasByte(x, '"') | hasByte(x, '\\');
  if (html) bad |= hasByte(x, '<') | hasByte(x, '>') | hasByte(x, '&');
  return bad != 0;
}

// Length of the valid UTF-8 sequence at p (2 to 4), or 0 when the lead byte
// does not start one; overlong forms, surrogates and values beyond U+10FFFF
// are invalid.
inline size_t utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const size_t left = end - p;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(p[2])) return 0;
    const unsigned char b = p[1];
    if (c == 0xE0) return b >= 0xA0 && b <= 0xBF ? 3 : 0;
    if (c == 0xED) return b >= 0x80 && b <= 0x9F ? 3 : 0;
    return cont(b) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(p[2]) || !cont(p[3])) return 0;
    const unsigned char b = p[1];
    if (c == 0xF0) return b >= 0x90 && b <= 0xBF ? 4 : 0;
    if (c == 0xF4) return b >= 0x80 && b <= 0x8F ? 4 : 0;
    return cont(b) ? 4 : 0;
  }
  return 0;
}

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case '\b':
      out.append("\\b", 2);
      return;
    case '\f':
      out.append("\\f", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    }
  }
}

void appendDouble(std::string& out, double v) {
  char buf[64];
  const double mag = std::fabs(v);
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // to_chars writes at least two exponent digits ("1e-07"); drop the
    // padding zero so the text reads 1e-7.
    std::string_view s(buf, r.ptr - buf);
    size_t e = s.find('e');
    out.append(s.substr(0, e + 2));  // mantissa, 'e' and the sign
    std::string_view digits = s.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    out.append(digits);
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr - buf);
}

}  // namespace

void AppendString(std::string& out, std::string_view s, const Style& style) {
  const bool html = style.escapeHTML;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  const auto* run = p;
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  auto flush = [&](const unsigned char* upTo) {
    out.append(reinterpret_cast<const char*>(run), upTo - run);
  };
  while (p < end) {
    while (end - p >= 8 && !chunkNeedsWork(p, html)) p += 8;
    if (p >= end) break;
    const unsigned char c = *p;
    const uint8_t cls = kClass[c];
    if (cls == kPlain || (cls == kHTML && !html)) {
      ++p;
      continue;
    }
    if (cls == kHigh) {
      if (size_t n = utf8Length(p, end)) {
        // U+2028 and U+2029 end lines in some readers of JSON text.
        if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] & 0xFE) == 0xA8) {
          flush(p);
          out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
          p += 3;
          run = p;
        } else {
          p += n;
        }
        continue;
      }
      flush(p);
      if (style.invalidAsEscape) {
        out.append("\\ufffd", 6);
      } else {
        out.append("\xEF\xBF\xBD", 3);
      }
      run = ++p;
      continue;
    }
    flush(p);
    appendEscape(out, c);
    run = ++p;
  }
  flush(p);
  out.push_back('"');
}

// ---------------------------------------------------------------------------
// Writer

Writer::Writer(std::string& out, Style style) : out_(out), style_(style) {}

void Writer::newline() {
  if (style_.indent <= 0) return;
  out_.push_back('\n');
  out_.append(stack_.size() * static_cast<size_t>(style_.indent), ' ');
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  newline();
}

void Writer::Key(std::string_view key) {
  if (!stack_.empty()) {
    Level& level = stack_.back();
    if (!level.empty) out_.push_back(',');
    level.empty = false;
  }
  newline();
  AppendString(out_, key, style_);
  out_.push_back(':');
  if (style_.indent > 0) out_.push_back(' ');
  afterKey_ = true;
}

void Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back(Level{true, true});
}

void Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back(Level{false, true});
}

void Writer::EndObject() {
  const bool wasEmpty = stack_.back().empty;
  stack_.pop_back();
  if (!wasEmpty) newline();
  out_.push_back('}');
}

void Writer::EndArray() {
  const bool wasEmpty = stack_.back().empty;
  stack_.pop_back();
  if (!wasEmpty) newline();
  out_.push_back(']');
}

void Writer::String(std::string_view s) {
  beforeValue();
  AppendString(out_, s, style_);
}

void Writer::Int(int64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr - buf);
}

void Writer::Uint(uint64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr - buf);
}

void Writer::Bool(bool v) {
  beforeValue();
  out_.append(v ? "true" : "false");
}

void Writer::Null() {
  beforeValue();
  out_.append("null");
}

void Writer::Double(double v) {
  if (!std::isfinite(v)) {
    Fail(std::string("unsupported value: ") + (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
    Null();
    return;
  }
  beforeValue();
  appendDouble(out_, v);
}

void Writer::Write(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: {
      BeginObject();
      const auto& members = v.get_ref<const Value::object_t&>();
      if (style_.sortKeys) {
        std::vector<const Value::object_t::value_type*> sorted;
        sorted.reserve(members.size());
        for (const auto& m : members) sorted.push_back(&m);
        // std::string compares bytes as unsigned char: byte order.
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
        for (const auto* m : sorted) {
          Key(m->first);
          Write(m->second);
        }
      } else {
        for (const auto& [key, value] : members) {
          Key(key);
          Write(value);
        }
      }
      EndObject();
      return;
    }
    case Value::value_t::array:
      BeginArray();
      for (const auto& e : v.get_ref<const Value::array_t&>()) Write(e);
      EndArray();
      return;
    case Value::value_t::string:
      String(v.get_ref<const std::string&>());
      return;
    case Value::value_t::boolean:
      Bool(v.get<bool>());
      return;
    case Value::value_t::number_integer:
      Int(v.get<int64_t>());
      return;
    case Value::value_t::number_unsigned:
      Uint(v.get<uint64_t>());
      return;
    case Value::value_t::number_float:
      Double(v.get<double>());
      return;
    case Value::value_t::binary:
      Fail("unsupported value: binary data");
      Null();
      return;
    case Value::value_t::null:
    case Value::value_t::discarded:
      Null();
      return;
  }
}

void Writer::StringList(std::string_view key, const std::vector<std::string>& list) {
  Key(key);
  BeginArray();
  for (const auto& s : list) String(s);
  EndArray();
}

void Writer::StringList(std::string_view key, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    Key(key);
    Null();
    return;
  }
  StringList(key, *list);
}

void Writer::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

errors::Status Writer::status() const {
  if (error_.empty()) return {};
  return errors::Fail(errors::Plain(error_));
}

}  // namespace sealwick::json
