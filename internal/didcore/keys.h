// SPDX-License-Identifier: Apache-2.0
// Picking a verification method's Ed25519 key out of a DID document. Keys in
// DID documents are raw 32-byte multibase texts, or a Multikey ("z6Mk...")
// or an OKP JWK as standard documents publish them; our raw form is read
// first, and a base64url text of 34 bytes is refused rather than guessed at.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "didcore/document.h"
#include "errors/errors.h"

namespace sealwick::didcore {

// The 32-byte Ed25519 key of a verification method's publicKeyMultibase
// (our form, else an Ed25519 Multikey), or of its publicKeyJwk when it has
// no publicKeyMultibase. The method's type is not consulted.
errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKeyFromVM(
    const VerificationMethod& method);

// The Ed25519 key of the first verificationMethod entry whose id has exactly
// this fragment (the text after its last "#"; empty without one). The key
// history is not searched.
errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKey(const DIDDocument& doc,
                                                                std::string_view fragment);

// Whether one of refs (a verification relationship of doc) refers to doc's
// method with this fragment: as "#k", "k" or doc's DID followed by "#k". A
// reference into another DID's document refers to none of doc's methods.
bool References(const DIDDocument& doc, const std::optional<std::vector<std::string>>& refs,
                std::string_view fragment);

}  // namespace sealwick::didcore
