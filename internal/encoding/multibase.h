// SPDX-License-Identifier: Apache-2.0
// Multibase text as DID documents carry public keys: one prefix character and
// the key bytes. Both accepted prefixes, "u" and "z", mean unpadded base64url
// here ("z" is not base58 in these documents), and no multicodec header is
// stripped: the decoded bytes are the key itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace sealwick::encoding {

errors::Result<std::vector<uint8_t>> MultibaseDecode(std::string_view text);

// MultibaseDecode, then insist on exactly 32 bytes (a raw Ed25519 or X25519 key).
errors::Result<std::array<uint8_t, 32>> MultibaseDecode32(std::string_view text);

// The "u" form of bytes; what the decoders read back.
std::string MultibaseEncode(std::span<const uint8_t> data);

}  // namespace sealwick::encoding
