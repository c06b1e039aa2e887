// SPDX-License-Identifier: Apache-2.0
#include "harness.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "crypto/openssl.h"

namespace sealwick::fuzz {

// Gives fuzz targets their failure reports, an input reader, a fixed signing key and a scratch
// file. Each failed check or setup step ends in Fail, which prints and aborts, so callers never
// handle an error. Input consumes its span from the front, and each read starts where the previous
// one stopped. WriteScratch reuses one path per process, so a later call overwrites what an
// earlier one wrote.
void Fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\nFUZZ CHECK FAILED: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::fflush(stderr);
  std::abort();
}

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // The unsigned type keeps bytes from 0x80 up positive, which the range test and the table index
  // need. A newline, 0x0a, becomes \x0a.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void CheckEqual(std::string_view got, std::string_view want, std::string_view what) {
  if (got == want) return;
  Fail(what, "got:  " + Quote(got) + "\nwant: " + Quote(want));
}

std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    // The tail is added even when empty: "a,,b" gives "a", "", "b", and empty text gives one empty
    // part.
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

uint8_t Input::Byte() {
  return static_cast<uint8_t>(Bits(1));
}

uint64_t Input::Bits(size_t n) {
  uint64_t v = 0;
  // The bytes 34 12 read with n = 2 give 0x1234. The limit of 8 also keeps the shift below 64,
  // beyond which it is undefined.
  for (size_t i = 0; i < n && i < 8; ++i) {
    if (rest_.empty()) break;
    v |= uint64_t{rest_.front()} << (8 * i);
    rest_ = rest_.subspan(1);
  }
  return v;
}

std::string_view Input::Short(size_t max) {
  // A length byte above max or above what remains is clamped, so no input is rejected. The result
  // is a view into the input, not a copy.
  size_t n = std::min<size_t>(Byte(), max);
  n = std::min(n, rest_.size());
  std::string_view out(reinterpret_cast<const char*>(rest_.data()), n);
  rest_ = rest_.subspan(n);
  return out;
}

std::string_view Input::Rest() {
  std::string_view out(reinterpret_cast<const char*>(rest_.data()), rest_.size());
  rest_ = {};
  return out;
}

crypto::Ed25519PrivateKey FixedEd25519Key(uint8_t fill) {
  crypto::Ed25519PrivateKey key;
  std::fill_n(key.bytes.begin(), 32, fill);
  crypto::UniquePKey pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), 32));
  // In and out: the room for the public key, which goes right behind the 32 seed bytes.
  size_t len = 32;
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.bytes.data() + 32, &len) != 1) {
    Fail("cannot derive an Ed25519 public key");
  }
  return key;
}

namespace {

std::string scratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sealwick-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so the string has to be writable.
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create a scratch directory");
  return pattern;
}

}  // namespace

const std::string& WriteScratch(std::string_view content) {
  static const std::string dir = [] {
    std::string d = scratchDir();
    // A static copy, because the atexit handler can capture nothing. It is constructed before the
    // handler is registered and so destroyed after it has run; dir is already gone by then.
    static std::string forCleanup = d;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(forCleanup, ignored);
    });
    return d;
  }();
  static const std::string path = dir + "/input";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so the check below also sees errors from the final write.
  out.close();
  if (!out) Fail("cannot write the scratch file");
  return path;
}

}  // namespace sealwick::fuzz
