// SPDX-License-Identifier: Apache-2.0
// Public keys as standard DID documents publish them, beside our own raw
// multibase form: a Multikey ("z", then base58btc of a two-byte multicodec
// header and the key: "z6Mk..." Ed25519, "z6LS..." X25519) and the "x" of an
// OKP JSON Web Key. Our own form is always tried first, so a text that reads
// today keeps its meaning; the others only give a key where it would fail.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace sealwick::encoding {

enum class KeyType { Ed25519, X25519 };

// "Ed25519" or "X25519": the JWK curve name, also used in messages.
std::string_view KeyTypeName(KeyType type);

// Bitcoin's base58 alphabet; leading "1"s are zero bytes. Anything outside
// the alphabet is an error naming its position.
errors::Result<std::vector<uint8_t>> Base58BTCDecode(std::string_view text);
std::string Base58BTCEncode(std::span<const uint8_t> data);

// "z" + base58btc(header, key) with the header of `type`.
errors::Result<std::array<uint8_t, 32>> MultikeyDecode(std::string_view text, KeyType type);
std::string MultikeyEncode(std::span<const uint8_t, 32> key, KeyType type);

// The 32-byte key of a publicKeyMultibase text: our unpadded base64url form
// when it gives 32 bytes, else a Multikey of `type`. When neither does, the
// error is our form's (the texts of today's messages), unless the text is a
// Multikey of another type, which is said.
errors::Result<std::array<uint8_t, 32>> DecodePublicKey32(std::string_view text, KeyType type);

// An OKP JWK's members: kty must be "OKP", crv the curve of `type`, x the
// unpadded base64url of 32 bytes.
errors::Result<std::array<uint8_t, 32>> JWKDecode(std::string_view kty, std::string_view crv,
                                                  std::string_view x, KeyType type);

}  // namespace sealwick::encoding
