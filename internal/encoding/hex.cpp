// SPDX-License-Identifier: Apache-2.0
#include "encoding/hex.h"

namespace sealwick::encoding {

// Writes two lower-case digits per byte, high nibble first: 0x0A becomes "0a", and empty input
// gives an empty string.
std::string HexEncode(std::span<const uint8_t> data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(data.size() * 2, '\0');
  for (size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 15];
  }
  return out;
}

}  // namespace sealwick::encoding
