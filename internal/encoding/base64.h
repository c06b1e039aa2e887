// SPDX-License-Identifier: Apache-2.0
// Base64 in the two forms the formats use: standard alphabet with "="
// padding for signatures and PEM bodies, URL-safe alphabet without padding
// for multibase keys. The decoders are strict about their alphabet and name
// the offending input position, because their errors end up in messages a
// user reads when a key or signature text is damaged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace sealwick::encoding {

std::string Base64Encode(std::span<const uint8_t> data);
std::string Base64URLEncode(std::span<const uint8_t> data);  // unpadded

// Standard alphabet, "=" padding required, nothing else allowed (no line
// breaks, no spaces).
errors::Result<std::vector<uint8_t>> Base64Decode(std::string_view text);

// URL-safe alphabet without padding; carriage returns and line feeds are
// skipped, "=" and every other character outside the alphabet are errors.
errors::Result<std::vector<uint8_t>> Base64URLDecode(std::string_view text);

// Length of the padded standard Base64 text of n bytes.
constexpr uint64_t Base64EncodedLength(uint64_t n) {
  return (n + 2) / 3 * 4;
}

// Writes the padded standard Base64 text of data to out, which must hold
// Base64EncodedLength(data.size()) bytes; returns that length. The bulk
// encoder: a file body goes through it at several gigabytes a second, and
// encoding it in pieces whose sizes are multiples of 3 gives exactly the
// text of encoding it whole.
size_t Base64EncodeTo(std::span<const uint8_t> data, char* out);

// The bulk decoder, for a streamed document: decodes the longest prefix of
// text made of whole quads of the standard alphabet into out, which must
// hold text.size() / 4 * 3 bytes, and returns the letters consumed (a
// multiple of 4). It stops before the first quad holding anything else
// (padding, a quote, a stray character), for a careful decoder to go on
// from there; it never rejects anything itself.
size_t Base64DecodeBlocks(std::string_view text, uint8_t* out);

}  // namespace sealwick::encoding
