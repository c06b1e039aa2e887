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

// The message to show for a non-200 answer: the "error" member of a JSON
// body, else the body trimmed and cut to 200 bytes.
std::string errorText(std::string_view body);

// DID part and fragment of a verification method reference, split at the
// last "#"; both empty when there is none.
std::pair<std::string, std::string> splitVM(std::string_view vm);

}  // namespace sealwick::timestamp
