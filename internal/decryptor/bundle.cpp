// SPDX-License-Identifier: Apache-2.0
// A pull parser for exactly one shape of JSON. The document's content is
// never held whole: its string is decoded from JSON escapes and from Base64
// run by run as the source delivers it. Everything kept (names, the
// signature) has a bound, and nesting is counted without recursion.
#include "decryptor/bundle.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "decryptor/names.h"
#include "encoding/base64.h"
#include "json/json.h"
#include "text/format.h"

namespace sealwick::decryptor {
namespace {

using text::Format;

constexpr size_t kBufferSize = 1 << 20;
constexpr size_t kMaxKey = 64;

// Thrown nowhere: the parser records its first failure and unwinds by
// return values.
class Parser {
 public:
  Parser(Source& source) : source_(source), buf_(kBufferSize) {}

  // The next byte without taking it; -1 at the end or on failure.
  int peek() {
    if (pos_ == len_ && !fill()) return -1;
    return buf_[pos_];
  }
  int next() {
    int c = peek();
    if (c >= 0) ++pos_;
    return c;
  }
  void skipSpace() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) ++pos_;
  }
  bool expect(char want, const char* where) {
    skipSpace();
    int c = next();
    if (c == want) return true;
    return fail(c < 0 ? Format("the bundle ends inside %s", where)
                      : Format("expected '%s' in %s", std::string(1, want), where));
  }

  bool fail(std::string message) {
    if (!err_) err_ = errors::New(std::move(message));
    return false;
  }
  bool failed() const { return err_ != nullptr; }
  bool sourceFailed() const { return sourceErr_ != nullptr; }
  errors::Error error() const { return sourceErr_ ? sourceErr_ : err_; }

  // A JSON string after its opening quote; each decoded run goes to emit.
  // max bounds the decoded bytes (0: no bound).
  //
  // bulk, when given, is offered the buffered text first each time and
  // returns how much of it it took (text with no quote, backslash or control
  // character), or nothing when it failed: the content's Base64 goes
  // through it at memory speed rather than byte by byte.
  bool readString(const std::function<bool(std::string_view)>& emit, size_t max, const char* what,
                  const std::function<std::optional<size_t>(std::string_view)>& bulk = nullptr) {
    size_t total = 0;
    auto give = [&](std::string_view run) {
      total += run.size();
      if (max != 0 && total > max) return fail(Format("%s is longer than %d bytes", what, max));
      return emit(run);
    };
    for (;;) {
      if (pos_ == len_ && !fill()) return fail(Format("the bundle ends inside %s", what));
      size_t limit = len_;
      if (bulk) {
        auto took = bulk(std::string_view(reinterpret_cast<const char*>(&buf_[pos_]), len_ - pos_));
        if (!took) return false;
        pos_ += *took;
        if (pos_ == len_) continue;
        // What it left (a quad split or broken, the padding, the end) goes
        // the careful way, a quad at most, and then bulk is offered again.
        limit = std::min(len_, pos_ + 4);
      }
      // The longest run without a quote, a backslash or a control character.
      size_t end = pos_;
      while (end < limit) {
        const uint8_t c = buf_[end];
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++end;
      }
      if (end > pos_) {
        if (!give(std::string_view(reinterpret_cast<const char*>(&buf_[pos_]), end - pos_)))
          return false;
        pos_ = end;
        continue;
      }
      const uint8_t c = buf_[pos_++];
      if (c == '"') return true;
      if (c < 0x20) return fail(Format("a control character inside %s", what));
      // An escape.
      const int e = next();
      char one = 0;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          one = static_cast<char>(e);
          break;
        case 'b':
          one = '\b';
          break;
        case 'f':
          one = '\f';
          break;
        case 'n':
          one = '\n';
          break;
        case 'r':
          one = '\r';
          break;
        case 't':
          one = '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp, what)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (next() != '\\' || next() != 'u' || !hex4(low, what) || low < 0xDC00 || low > 0xDFFF)
              return fail(Format("a lone surrogate escape inside %s", what));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail(Format("a lone surrogate escape inside %s", what));
          }
          std::string utf8;
          if (cp < 0x80) {
            utf8 += static_cast<char>(cp);
          } else if (cp < 0x800) {
            utf8 += static_cast<char>(0xC0 | (cp >> 6));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (cp >> 12));
            utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            utf8 += static_cast<char>(0xF0 | (cp >> 18));
            utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
          }
          if (!give(utf8)) return false;
          continue;
        }
        default:
          return fail(e < 0 ? Format("the bundle ends inside %s", what)
                            : Format("an invalid escape inside %s", what));
      }
      if (!give(std::string_view(&one, 1))) return false;
    }
  }

  // Any JSON value, copied as it stands into out (at most max bytes, at most
  // kMaxDepth levels). Only its brackets and strings are followed here; the
  // caller parses the copy.
  bool captureValue(std::string& out, size_t max, const char* what) {
    skipSpace();
    int depth = 0;
    bool inString = false, escaped = false;
    for (;;) {
      int c = next();
      if (c < 0) return fail(Format("the bundle ends inside %s", what));
      if (out.size() >= max) return fail(Format("%s is larger than %d bytes", what, max));
      out += static_cast<char>(c);
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
          if (depth == 0) return true;
        }
        continue;
      }
      if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        if (++depth > kMaxDepth)
          return fail(Format("bundle nests deeper than %d levels", kMaxDepth));
      } else if (c == '}' || c == ']') {
        if (--depth < 0)
          return fail(Format("unexpected '%s' in %s", std::string(1, static_cast<char>(c)), what));
        if (depth == 0) return true;
      } else if (depth == 0) {
        // A scalar at the top: up to the next delimiter.
        for (int d = peek(); d >= 0 && d != ',' && d != '}' && d != ']' && d != ' ' && d != '\n' &&
                             d != '\r' && d != '\t';
             d = peek()) {
          if (out.size() >= max) return fail(Format("%s is larger than %d bytes", what, max));
          out += static_cast<char>(next());
        }
        return true;
      }
    }
  }

  // Reads to the end of the source, for its verdict.
  void drain() {
    while (!sourceErr_) {
      pos_ = len_;
      if (!fill()) return;
    }
  }
  bool atEnd() { return peek() < 0 && !sourceErr_; }

 private:
  bool hex4(uint32_t& out, const char* what) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = next();
      uint32_t v;
      if (c >= '0' && c <= '9') {
        v = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return fail(Format("an invalid \\u escape inside %s", what));
      }
      out = out * 16 + v;
    }
    return true;
  }

  bool fill() {
    if (sourceErr_ || eof_) return false;
    auto n = source_.Read(buf_);
    if (!n) {
      sourceErr_ = n.error();
      return false;
    }
    pos_ = 0;
    len_ = *n;
    if (*n == 0) eof_ = true;
    return *n > 0;
  }

  Source& source_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  errors::Error err_, sourceErr_;
};

// Padded standard Base64, decoded as it arrives: whole quads of the
// alphabet in a tight loop, anything else (padding, a stray character, a
// quad split between two runs) one character at a time.
class Base64Stream {
 public:
  explicit Base64Stream(const ContentSink& sink) : sink_(sink), out_(kBufferSize + 3) {}

  // Whole quads of the alphabet, decoded in bulk; the letters taken (none
  // after the padding).
  errors::Result<size_t> Bulk(std::string_view in) {
    size_t used = 0;
    // A quad left open at the end of the last run is closed first, a letter
    // at a time, so that the rest lines up again.
    while (n_ != 0 && !done_ && padding_ == 0 && used < in.size() &&
           kTable[static_cast<uint8_t>(in[used])] >= 0) {
      if (auto st = one(static_cast<uint8_t>(in[used])); !st) return errors::Fail(st.error());
      ++used;
    }
    if (n_ != 0 || done_) return used;
    while (in.size() - used >= 4) {
      if (out_.size() - len_ < 3) {
        if (auto st = flush(); !st) return errors::Fail(st.error());
      }
      const size_t room = (out_.size() - len_) / 3 * 4;
      const std::string_view part = in.substr(used, std::min(room, (in.size() - used) / 4 * 4));
      const size_t n = encoding::Base64DecodeBlocks(part, out_.data() + len_);
      len_ += n / 4 * 3;
      used += n;
      if (len_ >= kBufferSize) {
        if (auto st = flush(); !st) return errors::Fail(st.error());
      }
      if (n < part.size()) break;
    }
    return used;
  }

  errors::Status Feed(std::string_view in) {
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    size_t i = 0;
    while (i < in.size()) {
      if (n_ == 0 && !done_) {
        for (; i + 4 <= in.size(); i += 4) {
          const int a = kTable[p[i]], b = kTable[p[i + 1]], c = kTable[p[i + 2]],
                    d = kTable[p[i + 3]];
          if ((a | b | c | d) < 0) break;
          const uint32_t bits =
              (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
          out_[len_] = static_cast<uint8_t>(bits >> 16);
          out_[len_ + 1] = static_cast<uint8_t>(bits >> 8);
          out_[len_ + 2] = static_cast<uint8_t>(bits);
          len_ += 3;
          if (len_ >= kBufferSize) {
            if (auto st = flush(); !st) return st;
          }
        }
        if (i >= in.size()) break;
      }
      if (auto st = one(p[i++]); !st) return st;
    }
    return {};
  }

  errors::Status Finish() {
    if (n_ != 0) return errors::Fail(errors::New("the content's Base64 is cut short"));
    return flush();
  }
  uint64_t Decoded() const { return decoded_; }

 private:
  static constexpr std::array<int8_t, 256> kTable = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();

  errors::Status one(uint8_t c) {
    if (done_) return errors::Fail(errors::New("the content has Base64 after its padding"));
    if (padding_ > 0 && c != '=')
      return errors::Fail(errors::New("the content has Base64 after its padding"));
    int v = 0;
    if (c == '=') {
      if (n_ < 2) return errors::Fail(errors::New("the content's Base64 padding is misplaced"));
      ++padding_;
    } else {
      v = kTable[c];
      if (v < 0) return errors::Fail(errors::New("the content is not Base64"));
    }
    quad_[n_++] = static_cast<uint8_t>(v);
    if (n_ < 4) return {};
    const uint32_t bits = (uint32_t{quad_[0]} << 18) | (uint32_t{quad_[1]} << 12) |
                          (uint32_t{quad_[2]} << 6) | quad_[3];
    // Padding bits must be zero: one text per byte string.
    if ((padding_ == 1 && (bits & 0xFF) != 0) || (padding_ == 2 && (bits & 0xFFFF) != 0))
      return errors::Fail(errors::New("the content's Base64 has stray bits before its padding"));
    const uint8_t bytes[3] = {static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits)};
    for (int k = 0; k < 3 - padding_; ++k) out_[len_++] = bytes[k];
    n_ = 0;
    if (padding_ > 0) done_ = true;
    if (len_ >= kBufferSize) return flush();
    return {};
  }

  errors::Status flush() {
    if (len_ == 0) return {};
    decoded_ += len_;
    auto st = sink_(std::span<const uint8_t>(out_.data(), len_));
    len_ = 0;
    return st;
  }

  const ContentSink& sink_;
  std::vector<uint8_t> out_;
  size_t len_ = 0;
  uint8_t quad_[4] = {};
  int n_ = 0, padding_ = 0;
  bool done_ = false;
  uint64_t decoded_ = 0;
};

// A member name (bounded: the format's names are short).
bool readKey(Parser& p, std::string& key, const char* where) {
  key.clear();
  if (!p.expect('"', where)) return false;
  return p.readString(
      [&](std::string_view run) {
        key.append(run);
        return true;
      },
      kMaxKey, "a member name");
}

// The members of an object after its "{", one callback per member with the
// parser before its value; refuses a name given twice.
bool readMembers(Parser& p, const char* where,
                 const std::function<bool(const std::string&)>& member) {
  std::set<std::string> seen;
  p.skipSpace();
  if (p.peek() == '}') {
    p.next();
    return true;
  }
  for (;;) {
    std::string key;
    if (!readKey(p, key, where)) return false;
    if (!seen.insert(key).second) return p.fail(Format("%s has the member %q twice", where, key));
    if (!p.expect(':', where)) return false;
    if (!member(key)) return false;
    p.skipSpace();
    const int c = p.next();
    if (c == '}') return true;
    if (c != ',')
      return p.fail(c < 0 ? Format("the bundle ends inside %s", where)
                          : Format("expected ',' or '}' in %s", where));
  }
}

bool validUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const uint8_t d = static_cast<uint8_t>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

errors::Result<size_t> MemorySource::Read(std::span<uint8_t> buf) {
  const size_t n = std::min(buf.size(), data_.size());
  std::memcpy(buf.data(), data_.data(), n);
  data_.remove_prefix(n);
  return n;
}

bool PlainName(std::string_view name) {
  // A leading dot hides the file (and makes "." and ".." or a shell's
  // .bashrc); such a name is the recipient's to give with --out.
  if (name.empty() || name.front() == '.' || !validUTF8(name)) return false;
  // Marks that show nothing or break the line, so that a name looks like
  // another: zero width space, LRM, RLM, ALM, the line and paragraph
  // separators, the byte order mark. The zero width (non-)joiners stay:
  // Persian and Indic names and emoji need them. In valid UTF-8 a search
  // for their bytes finds only them.
  for (const std::string_view mark :
       {"\u200B", "\u200E", "\u200F", "\u061C", "\u2028", "\u2029", "\uFEFF"}) {
    if (name.contains(mark)) return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    // C1 controls: U+0080 to U+009F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<uint8_t>(name[i + 1]) < 0xA0) return false;
    // Bidirectional embeddings and overrides (U+202A to U+202E) and isolates
    // (U+2066 to U+2069), which show a name other than the one it is.
    if (c == 0xE2 && i + 2 < name.size()) {
      const uint8_t b = static_cast<uint8_t>(name[i + 1]), d = static_cast<uint8_t>(name[i + 2]);
      if ((b == 0x80 && d >= 0xAA && d <= 0xAE) || (b == 0x81 && d >= 0xA6 && d <= 0xA9))
        return false;
    }
  }
  return systemPlainName(name);
}

std::expected<Bundle, BundleError> ReadBundle(Source& source, const ContentSink& content,
                                              size_t maxSignature, bool drain) {
  Parser p(source);
  Bundle out;
  bool haveDocument = false, haveFilename = false, haveContent = false;
  errors::Error sinkErr;  // the content's receiver failed (a full disk, say)
  const ContentSink recorded = [&](std::span<const uint8_t> bytes) -> errors::Status {
    auto st = content(bytes);
    if (!st) sinkErr = st.error();
    return st;
  };
  Base64Stream base64(recorded);

  auto document = [&]() {
    return readMembers(p, "the bundle's \"document\"", [&](const std::string& key) {
      if (key == "filename") {
        haveFilename = true;
        if (!p.expect('"', "\"filename\"")) return false;
        return p.readString(
            [&](std::string_view run) {
              out.Filename.append(run);
              return true;
            },
            kMaxFilename, "\"filename\"");
      }
      if (key == "content") {
        haveContent = true;
        if (!p.expect('"', "\"content\"")) return false;
        if (!p.readString(
                [&](std::string_view run) {
                  if (auto st = base64.Feed(run); !st) return p.fail(errors::Text(st.error()));
                  return true;
                },
                0, "\"content\"",
                [&](std::string_view text) -> std::optional<size_t> {
                  auto took = base64.Bulk(text);
                  if (!took) {
                    p.fail(errors::Text(took.error()));
                    return std::nullopt;
                  }
                  return *took;
                }))
          return false;
        if (auto st = base64.Finish(); !st) return p.fail(errors::Text(st.error()));
        return true;
      }
      return p.fail(
          Format("the bundle's \"document\" has a member %q that is not part of the format", key));
    });
  };

  bool ok =
      p.expect('{', "the bundle") && readMembers(p, "the bundle", [&](const std::string& key) {
        if (key == "document") {
          haveDocument = true;
          return p.expect('{', "the bundle's \"document\"") && document();
        }
        if (key == "signature") {
          std::string text;
          if (!p.captureValue(text, maxSignature, "the bundle's \"signature\"")) return false;
          auto parsed = json::Parse(text, json::ParseOptions{.rejectDuplicateKeys = true});
          if (!parsed)
            return p.fail(Format("the bundle's \"signature\" is not JSON: %v", parsed.error()));
          if (!parsed->is_object()) return p.fail("the bundle's \"signature\" is not an object");
          out.Signature = std::move(text);
          return true;
        }
        return p.fail(Format("the bundle has a member %q that is not part of the format", key));
      });
  if (ok) {
    p.skipSpace();
    if (!p.atEnd()) ok = p.fail("the bundle has more after its end");
  }
  if (ok && !haveDocument) ok = p.fail("the bundle has no \"document\"");
  if (ok && (!haveFilename || !haveContent))
    ok = p.fail("the bundle's \"document\" lacks \"filename\" or \"content\"");
  if (ok && !validUTF8(out.Filename)) ok = p.fail("the bundle's \"filename\" is not UTF-8");
  if (sinkErr) return std::unexpected(BundleError{BundleError::From::kSink, sinkErr});
  if (!ok || p.failed() || p.sourceFailed()) {
    if (drain) p.drain();
    if (p.sourceFailed())
      return std::unexpected(BundleError{BundleError::From::kSource, p.error()});
    return std::unexpected(BundleError{BundleError::From::kBundle, p.error()});
  }
  out.ContentSize = base64.Decoded();
  return out;
}

}  // namespace sealwick::decryptor
