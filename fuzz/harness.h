// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: checks that end the run with a finding, a
// reader that takes numbers and strings off the front of an input, and a
// scratch file for the loaders that only read from a path.
//
// A target states properties that must hold for every input (a document
// read back after writing is the same document, a line never wider than
// asked for), not just that nothing crashed; a failed check aborts with both
// sides printed, and libFuzzer saves the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/sign.h"

namespace sealwick::fuzz {

// Prints what broke and aborts.
[[noreturn]] void Fail(std::string_view what, std::string_view detail = {});

inline void Check(bool ok, std::string_view what) {
  if (!ok) Fail(what);
}

// Fails with both texts shown (escaped) when they differ.
void CheckEqual(std::string_view got, std::string_view want, std::string_view what);

// The text with unprintable bytes escaped, for messages.
std::string Quote(std::string_view text);

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// text cut at every sep; n separators give n + 1 parts.
std::vector<std::string> Split(std::string_view text, char sep);

// Takes values off the front of the input; past its end every value is zero
// or empty, so a short input is still a valid case.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(data, size) {}

  uint8_t Byte();
  // Little-endian, n <= 8 bytes.
  uint64_t Bits(size_t n);
  // A string of up to max bytes, its length taken from one byte first.
  std::string_view Short(size_t max = 255);
  std::string_view Rest();
  bool Empty() const { return rest_.empty(); }

 private:
  std::span<const uint8_t> rest_;
};

// The Ed25519 signing key (seed || public key) whose seed is 32 bytes of fill.
crypto::Ed25519PrivateKey FixedEd25519Key(uint8_t fill);

// Writes content to this process's scratch file (replacing what was there)
// and returns its path. The file's directory is removed at exit.
const std::string& WriteScratch(std::string_view content);

}  // namespace sealwick::fuzz
