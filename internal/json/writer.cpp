// SPDX-License-Identifier: Apache-2.0
// Writing side of the JSON layer: one streaming writer for every style and one
// string-escaping routine.
//
// The escaping routine is the hot path: a file body travels through it as one
// Base64 string of hundreds of megabytes. It therefore never handles a byte on
// its own unless it has to. On CPUs with AVX2, a string of 64 bytes or more is
// first checked for valid UTF-8 in 32-byte blocks, then copied block by block
// straight into the output, stopping only at the bytes that need an escape.
// Short strings, strings with malformed UTF-8 (which need replacements) and
// other CPUs take the portable path: eight bytes at a time are tested for
// anything that needs attention, and clean stretches, valid multi-byte UTF-8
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

#include "cpu/cpu.h"
#include "json/json.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define SEALWICK_JSON_AVX2 1
#include <immintrin.h>
#else
#define SEALWICK_JSON_AVX2 0
#endif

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

// The escape of every byte that has one, padded to eight bytes so that it
// can be stored with one fixed-size copy.
struct escapeText {
  char text[7];
  uint8_t len;
};
constexpr auto kEscapes = [] {
  std::array<escapeText, 256> t{};
  constexpr char kHex[] = "0123456789abcdef";
  for (int c = 0; c < 0x20; ++c) {
    t[c] = {{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF], 0}, 6};
  }
  t['\b'] = {{'\\', 'b'}, 2};
  t['\f'] = {{'\\', 'f'}, 2};
  t['\n'] = {{'\\', 'n'}, 2};
  t['\r'] = {{'\\', 'r'}, 2};
  t['\t'] = {{'\\', 't'}, 2};
  t['"'] = {{'\\', '"'}, 2};
  t['\\'] = {{'\\', '\\'}, 2};
  t['<'] = {{'\\', 'u', '0', '0', '3', 'c'}, 6};
  t['>'] = {{'\\', 'u', '0', '0', '3', 'e'}, 6};
  t['&'] = {{'\\', 'u', '0', '0', '2', '6'}, 6};
  return t;
}();

void appendEscape(std::string& out, unsigned char c) {
  out.append(kEscapes[c].text, kEscapes[c].len);
}

void appendDouble(std::string& out, double v) {
  // Negative zero reads back as the integer 0, so "-0" would not survive a
  // second canonicalisation; it is written as 0.
  if (v == 0) {
    out += '0';
    return;
  }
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
  if (mag >= 0x1p53) {
    // Every double this large is an integer, and a plain to_chars would
    // print its exact binary value (12345678901234567168); the shortest
    // digits that read back to it, padded with zeros, are what other
    // writers give (12345678901234567000).
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, r.ptr - buf);
    const size_t e = s.find('e');
    int exponent = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
    size_t digits = 0;
    for (char c : s.substr(0, e)) {
      if (c == '-') {
        out.push_back(c);
      } else if (c != '.') {
        out.push_back(c);
        ++digits;
      }
    }
    out.append(static_cast<size_t>(exponent) + 1 - digits, '0');
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr - buf);
}

// Escapes [p, end) byte by byte (eight at a time where nothing needs work),
// with [run, p) already known to be plain and not yet copied.
void escapeScalar(std::string& out, const unsigned char* run, const unsigned char* p,
                  const unsigned char* const end, const Style& style) {
  const bool html = style.escapeHTML;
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
}

#if SEALWICK_JSON_AVX2
// The wide path, for CPUs with AVX2: first the whole string is checked for
// valid UTF-8 thirty-two bytes at a time (the lookup-table method of Keiser
// and Lemire: three table lookups on the high and low nibbles of each byte
// and its predecessor flag every malformed two-byte pattern, and a
// saturating subtraction finds where third and fourth bytes must follow).
// A valid string is then scanned for the few bytes that need work; an
// invalid one, which needs replacements anyway, takes the scalar path.
namespace wide {

#define SEALWICK_AVX2 __attribute__((target("avx2")))

SEALWICK_AVX2 inline __m256i table16(int8_t a0, int8_t a1, int8_t a2, int8_t a3, int8_t a4,
                                     int8_t a5, int8_t a6, int8_t a7, int8_t a8, int8_t a9,
                                     int8_t a10, int8_t a11, int8_t a12, int8_t a13, int8_t a14,
                                     int8_t a15) {
  return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0,
                          a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

// The input shifted by N bytes, the first N taken from the previous block.
template <int N>
SEALWICK_AVX2 inline __m256i prevBytes(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

SEALWICK_AVX2 inline __m256i highNibble(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// Error bits for every byte of the block; all zero when the block (with
// the three bytes before it) contains no malformed sequence.
SEALWICK_AVX2 inline __m256i blockErrors(__m256i input, __m256i prev) {
  constexpr int8_t kTooShort = 1 << 0;   // lead byte or ASCII, then lead or ASCII
  constexpr int8_t kTooLong = 1 << 1;    // ASCII, then continuation
  constexpr int8_t kOverlong3 = 1 << 2;  // E0 80..9F
  constexpr int8_t kTooLarge = 1 << 3;   // F4 90.., F5.. and up
  constexpr int8_t kSurrogate = 1 << 4;  // ED A0..BF
  constexpr int8_t kOverlong2 = 1 << 5;  // C0, C1
  constexpr int8_t kTooLarge1000 = 1 << 6;
  constexpr int8_t kOverlong4 = 1 << 6;                      // F0 80..8F
  constexpr int8_t kTwoConts = static_cast<int8_t>(1 << 7);  // continuation, continuation
  constexpr int8_t kCarry = kTooShort | kTooLong | kTwoConts;

  const __m256i prev1 = prevBytes<1>(input, prev);
  const __m256i byte1High = _mm256_shuffle_epi8(
      table16(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
              kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
              kTooShort | kOverlong3 | kSurrogate,
              kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
      highNibble(prev1));
  const __m256i byte1Low = _mm256_shuffle_epi8(
      table16(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
              kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000),
      _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
  const __m256i byte2High = _mm256_shuffle_epi8(
      table16(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
              kTooShort,
              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort,
              kTooShort, kTooShort),
      highNibble(input));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);

  // Third and fourth bytes of a sequence must be continuations: exactly
  // where two bytes back is E0..FF or three bytes back is F0..FF. There the
  // "two continuations" bit is expected, and the XOR clears it.
  const __m256i third = _mm256_subs_epu8(prevBytes<2>(input, prev), _mm256_set1_epi8(0xE0 - 0x80));
  const __m256i fourth =
      _mm256_subs_epu8(prevBytes<3>(input, prev), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must, special);
}

// Non-zero where the block ends inside a sequence that needs more bytes.
SEALWICK_AVX2 inline __m256i endsIncomplete(__m256i input) {
  const __m256i max =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(input, max);
}

SEALWICK_AVX2 inline void validateBlock(__m256i input, __m256i& prev, __m256i& incomplete,
                                        __m256i& error) {
  if (_mm256_movemask_epi8(input) == 0) {
    error = _mm256_or_si256(error, incomplete);
  } else {
    error = _mm256_or_si256(error, blockErrors(input, prev));
    incomplete = endsIncomplete(input);
  }
  prev = input;
}

SEALWICK_AVX2 bool validUTF8(const unsigned char* p, size_t n) {
  __m256i prev = _mm256_setzero_si256();
  __m256i incomplete = _mm256_setzero_si256();
  __m256i error = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    validateBlock(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), prev, incomplete,
                  error);
    // Stop early on hostile input instead of reading it all.
    if ((i & 0xFFFF) == 0 && !_mm256_testz_si256(error, error)) return false;
  }
  // The rest, padded with zero bytes; being ASCII, they also end any
  // sequence that the string cuts short.
  alignas(32) unsigned char tail[32] = {};
  std::memcpy(tail, p + i, n - i);
  validateBlock(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), prev, incomplete, error);
  error = _mm256_or_si256(error, incomplete);
  return _mm256_testz_si256(error, error);
}

SEALWICK_AVX2 inline __m256i load32(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bytes of the block at p that need work: control bytes, quote, backslash,
// <>& when asked, and the first byte of U+2028/U+2029 (E2 80 A8/A9). Reads
// two bytes past the block.
template <bool kHTML>
SEALWICK_AVX2 inline uint32_t hitMask(const unsigned char* p) {
  const __m256i x = load32(p);
  __m256i m = _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(0x1F)), x);
  m = _mm256_or_si256(m, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('"')));
  m = _mm256_or_si256(m, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\')));
  if constexpr (kHTML) {
    m = _mm256_or_si256(m, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('<')));
    m = _mm256_or_si256(m, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('>')));
    m = _mm256_or_si256(m, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('&')));
  }
  const __m256i sep = _mm256_and_si256(
      _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xE2))),
      _mm256_and_si256(
          _mm256_cmpeq_epi8(load32(p + 1), _mm256_set1_epi8(static_cast<char>(0x80))),
          _mm256_cmpeq_epi8(
              _mm256_and_si256(load32(p + 2), _mm256_set1_epi8(static_cast<char>(0xFE))),
              _mm256_set1_epi8(static_cast<char>(0xA8)))));
  m = _mm256_or_si256(m, sep);
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

// Writes blocks [i, segEnd) of a valid string to dst (room checked by the
// caller) and returns the new end of the output.
template <bool kHTML>
SEALWICK_AVX2 char* writeBlocks(char* dst, const unsigned char* p, size_t& i, size_t segEnd,
                                size_t& carry) {
  for (; i < segEnd; i += 32) {
    const unsigned char* block = p + i;
    uint32_t bits = hitMask<kHTML>(block);
    if (bits == 0 && carry == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), load32(block));
      dst += 32;
      continue;
    }
    size_t from = carry;
    for (; bits != 0; bits &= bits - 1) {
      const size_t k = static_cast<size_t>(__builtin_ctz(bits));
      if (k < from) continue;
      const unsigned char c = block[k];
      const size_t next = c == 0xE2 ? k + 3 : k + 1;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), load32(block + from));
      dst += k - from;
      if (c == 0xE2) {
        std::memcpy(dst, block[k + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        dst += 6;
      } else {
        const auto& e = kEscapes[c];
        std::memcpy(dst, e.text, 8);
        dst += e.len;
      }
      from = next;
    }
    if (from < 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), load32(block + from));
      dst += 32 - from;
      carry = 0;
    } else {
      carry = from - 32;
    }
  }
  return dst;
}

// Escapes a string known to be valid UTF-8, writing straight into the
// output buffer: clean blocks are stored whole, and in a block with hits the
// stretches between them are moved with 32-byte loads and stores (the bytes
// a store writes past the stretch are overwritten by what follows). The
// buffer is sized per segment from the number of hits, each of which can
// grow by at most five bytes, plus room for the overshooting stores.
template <bool kHTML>
SEALWICK_AVX2 void escapeValid(std::string& out, const unsigned char* p, size_t n,
                               const Style& style) {
  constexpr size_t kSegment = 16384;
  constexpr size_t kSlack = 64;
  // Every block of the loop has another 32 bytes of input after it, so the
  // 32-byte loads that start inside it or just after it never read past the
  // string.
  const size_t vecEnd = n >= 64 ? ((n - 32) & ~size_t{31}) : 0;
  size_t i = 0;
  size_t carry = 0;  // bytes at the start of block i already written (an escaped U+2028)
  while (i < vecEnd) {
    const size_t segEnd = std::min(vecEnd, i + kSegment);
    size_t hits = 0;
    for (size_t k = i; k < segEnd; k += 32) hits += __builtin_popcount(hitMask<kHTML>(p + k));
    const size_t old = out.size();
    out.resize_and_overwrite(old + (segEnd - i) + 5 * hits + kSlack, [&](char* buf, size_t) {
      return static_cast<size_t>(writeBlocks<kHTML>(buf + old, p, i, segEnd, carry) - buf);
    });
  }
  // The rest byte by byte. Blocks may have ended inside a character: back
  // up to its first byte, dropping what was copied of it.
  const unsigned char* q = p + i + carry;
  const unsigned char* const end = p + n;
  if (carry == 0) {
    size_t back = 0;
    while (q > p && q < end && (*q & 0xC0) == 0x80) {
      --q;
      ++back;
    }
    out.resize(out.size() - back);
  }
  escapeScalar(out, q, q, end, style);
}

#undef SEALWICK_AVX2

}  // namespace wide
#endif

}  // namespace

void AppendString(std::string& out, std::string_view s, const Style& style) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // Room for the quotes and for the wide path's overshooting stores, so
  // that a string without escapes never makes the buffer grow.
  out.reserve(out.size() + s.size() + 2 + 64);
  out.push_back('"');
#if SEALWICK_JSON_AVX2
  // Short strings (member names, most values) are not worth the setup.
  if (s.size() >= 64 && cpu::HaveAVX2() && wide::validUTF8(p, s.size())) {
    if (style.escapeHTML) {
      wide::escapeValid<true>(out, p, s.size(), style);
    } else {
      wide::escapeValid<false>(out, p, s.size(), style);
    }
    out.push_back('"');
    return;
  }
#endif
  escapeScalar(out, p, p, p + s.size(), style);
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
