// SPDX-License-Identifier: Apache-2.0
// The steps the files of the timestamp package share among themselves; not
// part of the package's interface.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "errors/errors.h"

namespace sealwick::timestamp {

// 16 fresh random bytes as padded standard base64.
errors::Result<std::string> newNonce();

// DID part and fragment of a verification method reference, split at the
// last "#"; both empty when there is none.
std::pair<std::string, std::string> splitVM(std::string_view vm);

}  // namespace sealwick::timestamp
