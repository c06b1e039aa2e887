// SPDX-License-Identifier: Apache-2.0
// Ed25519 signature checking, for base64 signature texts and raw bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "errors/errors.h"

namespace sealwick::crypto {

// True only for a valid pure-Ed25519 signature, given as padded standard
// base64, over message under a 32-byte public key. Every problem (bad text,
// wrong lengths) is a plain false.
bool VerifyEd25519(std::span<const uint8_t> message, std::string_view signatureB64,
                   std::span<const uint8_t> publicKey);

// The same check on raw signature bytes.
bool VerifyEd25519Raw(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                      std::span<const uint8_t> publicKey);

}  // namespace sealwick::crypto
