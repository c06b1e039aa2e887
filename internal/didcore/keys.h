// Picking a verification method's Ed25519 key out of a DID document. Keys in
// DID documents are raw 32-byte multibase texts; a key with a multicodec
// header (34 bytes) is refused rather than guessed at.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "didcore/document.h"
#include "errors/errors.h"

namespace sealwick::didcore {

// The 32-byte Ed25519 key of a verification method's publicKeyMultibase.
// The method's type is not consulted.
errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKeyFromVM(
    const VerificationMethod& method);

// The Ed25519 key of the first verificationMethod entry whose id has exactly
// this fragment (the text after its last "#"; empty without one). The key
// history is not searched.
errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKey(const DIDDocument& doc,
                                                                std::string_view fragment);

}  // namespace sealwick::didcore
