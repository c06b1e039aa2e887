// Table-driven base64 codecs. Trailing bits of the last quantum are not
// required to be zero (a lenient reading keeps old files readable); the
// alphabet, the padding rule and the length are enforced.
#include "encoding/base64.h"

#include <array>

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

std::string encode(std::span<const uint8_t> data, const char* alphabet, bool pad) {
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
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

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

std::string Base64Encode(std::span<const uint8_t> data) {
  return encode(data, kStd, true);
}
std::string Base64URLEncode(std::span<const uint8_t> data) {
  return encode(data, kURL, false);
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
