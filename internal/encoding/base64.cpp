// SPDX-License-Identifier: Apache-2.0
// Table-driven base64 codecs. Trailing bits of the last quantum are not
// required to be zero (a lenient reading keeps old files readable); the
// alphabet, the padding rule and the length are enforced.
//
// The bulk encoder of the standard alphabet turns 24 bytes into 32 letters
// per step with AVX2 where the CPU has it (the reshuffle-and-translate
// method of Mula and Lemire), else 3 bytes into 4 letters through a table of
// letter pairs indexed by 12 bits. Both beat a letter-at-a-time loop several
// times over, which matters because a file body is Base64-encoded whole.
// The bulk decoder is its mirror: 32 letters checked and turned into 24
// bytes per step with AVX2 (the nibble-lookup check of the same authors),
// else a quad at a time through the reverse table.
#include "encoding/base64.h"

#include <array>
#include <cstring>

#include "cpu/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define SEALWICK_BASE64_AVX2 1
#include <immintrin.h>
#else
#define SEALWICK_BASE64_AVX2 0
#endif

namespace sealwick::encoding {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> reverse(const char* alphabet) {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr auto kStdRev = reverse(kStd);
constexpr auto kURLRev = reverse(kURL);

// Unpadded URL-safe form; only short key texts take it.
std::string encodeURL(std::span<const uint8_t> data) {
  const char* alphabet = kURL;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

// Letter pairs for every 12-bit value, in memory order.
constexpr auto kPairs = [] {
  std::array<std::array<char, 2>, 4096> t{};
  for (int v = 0; v < 4096; ++v) t[v] = {kStd[v >> 6], kStd[v & 63]};
  return t;
}();

size_t encodeScalar(const uint8_t* in, size_t n, char* out) {
  char* o = out;
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 0xFFF].data(), 2);
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{in[i]} << 4;
    std::memcpy(o, kPairs[v].data(), 2);
    o[2] = o[3] = '=';
    o += 4;
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t{in[i]} << 10) | (uint32_t{in[i + 1]} << 2);
    std::memcpy(o, kPairs[v >> 6].data(), 2);
    o[2] = kStd[v & 63];
    o[3] = '=';
    o += 4;
  }
  return static_cast<size_t>(o - out);
}

#if SEALWICK_BASE64_AVX2
#define SEALWICK_AVX2 __attribute__((target("avx2")))

// Spreads each lane's 12 input bytes (at byte 4 of the lane) into 16
// sextets, one per byte.
SEALWICK_AVX2 inline __m256i reshuffle(__m256i in) {
  in =
      _mm256_shuffle_epi8(in, _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 14,
                                              15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5));
  const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(t1, t3);
}

// Sextets to letters: an offset per range (A-Z, a-z, 0-9, +, /) from a
// 16-entry table.
SEALWICK_AVX2 inline __m256i translate(__m256i in) {
  const __m256i offsets =
      _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                       65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  __m256i index = _mm256_subs_epu8(in, _mm256_set1_epi8(51));
  index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(in, _mm256_set1_epi8(25)));
  return _mm256_add_epi8(in, _mm256_shuffle_epi8(offsets, index));
}

// Encodes whole 24-byte blocks; returns the input bytes consumed. Loads are
// 32 bytes from 4 before the block, so the last one must leave 4 bytes of
// input after its block.
SEALWICK_AVX2 size_t encodeAVX2(const uint8_t* in, size_t n, char* out) {
  if (n < 32) return 0;
  const size_t rounds = (n - 4) / 24;
  // The first block has nothing before it: load at 0 and move up 4 bytes.
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), translate(reshuffle(v)));
  for (size_t r = 1; r < rounds; ++r) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 24 * r - 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * r), translate(reshuffle(v)));
  }
  return rounds * 24;
}

// Decodes whole 32-letter blocks of the alphabet; returns the letters
// consumed. A block with anything else in it ends the run, untouched.
SEALWICK_AVX2 size_t decodeAVX2(const uint8_t* in, size_t n, uint8_t* out) {
  // Per low and high nibble, a bit set for each class of byte it may be
  // part of; a letter of the alphabet shares no bit between the two.
  const __m256i lutLo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // The offset from a letter to its sextet, by high nibble ('/' apart).
  const __m256i lutRoll =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                       0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask2F = _mm256_set1_epi8(0x2F);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256i first24 = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
  size_t done = 0;
  for (; done + 32 <= n; done += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(v, 4), mask2F);
    const __m256i loNibbles = _mm256_and_si256(v, mask2F);
    const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i isSlash = _mm256_cmpeq_epi8(v, mask2F);
    const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(isSlash, hiNibbles));
    v = _mm256_add_epi8(v, roll);
    // Four sextets to three bytes per 32-bit word, then the words packed.
    const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    words = _mm256_shuffle_epi8(words, pack);
    words = _mm256_permutevar8x32_epi32(words, lanes);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(out + done / 4 * 3), first24, words);
  }
  return done;
}

#undef SEALWICK_AVX2

#endif

errors::Error corrupt(size_t pos) {
  return errors::Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(pos));
}

// Appends the bytes of a quantum of n sextets (n = 2, 3 or 4).
void flush(uint32_t acc, int n, std::vector<uint8_t>& out) {
  acc <<= 6 * (4 - n);
  out.push_back(static_cast<uint8_t>(acc >> 16));
  if (n >= 3) out.push_back(static_cast<uint8_t>(acc >> 8));
  if (n == 4) out.push_back(static_cast<uint8_t>(acc));
}

}  // namespace

size_t Base64EncodeTo(std::span<const uint8_t> data, char* out) {
  size_t done = 0;
#if SEALWICK_BASE64_AVX2
  if (cpu::HaveAVX2()) done = encodeAVX2(data.data(), data.size(), out);
#endif
  return done / 3 * 4 + encodeScalar(data.data() + done, data.size() - done, out + done / 3 * 4);
}

size_t Base64DecodeBlocks(std::string_view text, uint8_t* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  size_t done = 0;
#if SEALWICK_BASE64_AVX2
  if (cpu::HaveAVX2()) done = decodeAVX2(in, text.size(), out);
#endif
  for (; done + 4 <= text.size(); done += 4) {
    const int a = kStdRev[in[done]], b = kStdRev[in[done + 1]], c = kStdRev[in[done + 2]],
              d = kStdRev[in[done + 3]];
    if ((a | b | c | d) < 0) break;
    const uint32_t bits =
        (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    uint8_t* o = out + done / 4 * 3;
    o[0] = static_cast<uint8_t>(bits >> 16);
    o[1] = static_cast<uint8_t>(bits >> 8);
    o[2] = static_cast<uint8_t>(bits);
  }
  return done;
}

std::string Base64Encode(std::span<const uint8_t> data) {
  std::string out;
  out.resize_and_overwrite(Base64EncodedLength(data.size()),
                           [&](char* buf, size_t) { return Base64EncodeTo(data, buf); });
  return out;
}
std::string Base64URLEncode(std::span<const uint8_t> data) {
  return encodeURL(data);
}

errors::Result<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int n = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') break;
    int8_t v = kStdRev[c];
    if (v < 0) return errors::Fail(corrupt(i));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++n == 4) {
      flush(acc, 4, out);
      acc = 0;
      n = 0;
    }
  }
  if (i == text.size()) {
    // No padding: only a whole number of quanta is valid.
    if (n != 0) return errors::Fail(corrupt(i - static_cast<size_t>(n)));
    return out;
  }
  // Padding: one "=" after three sextets, two after two, then the end.
  size_t padStart = i;
  size_t want = n == 2 ? 2 : n == 3 ? 1 : 0;
  if (want == 0) return errors::Fail(corrupt(padStart));
  for (size_t k = 0; k < want; ++k) {
    if (padStart + k >= text.size() || text[padStart + k] != '=')
      return errors::Fail(corrupt(padStart + k));
  }
  if (padStart + want != text.size()) return errors::Fail(corrupt(padStart + want));
  flush(acc, n, out);
  return out;
}

errors::Result<std::vector<uint8_t>> Base64URLDecode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int n = 0;
  size_t quantumStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    int8_t v = kURLRev[c];
    if (v < 0) return errors::Fail(corrupt(i));
    if (n == 0) quantumStart = i;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++n == 4) {
      flush(acc, 4, out);
      acc = 0;
      n = 0;
    }
  }
  // A lone sextet can't hold a byte.
  if (n == 1) return errors::Fail(corrupt(quantumStart));
  if (n > 1) flush(acc, n, out);
  return out;
}

}  // namespace sealwick::encoding
