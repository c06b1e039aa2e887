// SPDX-License-Identifier: Apache-2.0
// Lower-case hexadecimal, as digests are written in documents and messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sealwick::encoding {

std::string HexEncode(std::span<const uint8_t> data);

}  // namespace sealwick::encoding
