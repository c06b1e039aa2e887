// SPDX-License-Identifier: Apache-2.0
// Helpers of the in-memory conversion of config.json files written before
// identities existed (the conversion itself is Config::convertLegacy).
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace sealwick::config {

// The did:web host of a DID in lower case, without port suffix or path;
// empty for anything that is not did:web.
std::string didWebHost(std::string_view did);
// didWebHost of the DID, or "business" when that is empty.
std::string IdentityIDForDID(std::string_view did);
// The kinds of a set sorted and joined with "+", the empty kind as
// "(untyped)".
std::string kindList(const std::set<std::string>& kinds);

}  // namespace sealwick::config
