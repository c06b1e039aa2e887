// SPDX-License-Identifier: Apache-2.0
// Which of a DID's keys was valid at a given moment. Current methods are
// valid from their `created` time on; retired keys in `keyHistory` carry the
// window [created, deactivated) in which they signed. A timestamp authority
// that rotates its key can thus still have older tokens checked.
#pragma once

#include <string_view>

#include "didcore/document.h"
#include "errors/errors.h"
#include "text/rfc3339.h"

namespace sealwick::didcore {

// Retired keys without a usable `created` count as valid from this moment.
inline constexpr std::string_view kHistoryFloor = "2000-01-01T00:00:00Z";

// The method with that fragment valid at `time` (RFC 3339), or nullptr. The
// result points into doc. When `time` does not parse, the first current
// method with the fragment is returned, whatever its dates.
const VerificationMethod* FindKeyForTimestamp(const DIDDocument& doc, std::string_view fragment,
                                              std::string_view time);

}  // namespace sealwick::didcore
