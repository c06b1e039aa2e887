// Ed25519 signature checking for base64 signature texts, and picking a
// verification method's Ed25519 key out of a DID document. Keys in DID
// documents are raw 32-byte multibase texts; a key with a multicodec header
// (34 bytes) is refused rather than guessed at.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "didcore/document.h"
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

// The 32-byte Ed25519 key of a verification method's publicKeyMultibase.
// The method's type is not consulted.
errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKeyFromVM(
    const didcore::VerificationMethod& method);
errors::Result<std::array<uint8_t, 32>> extractKeyFromVM(const didcore::VerificationMethod& method);

// The Ed25519 key of the first verificationMethod entry whose id has exactly
// this fragment (the text after its last "#"; empty without one). The key
// history is not searched.
errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKey(const didcore::DIDDocument& doc,
                                                                std::string_view fragment);

}  // namespace sealwick::crypto
