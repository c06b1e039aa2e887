// SPDX-License-Identifier: Apache-2.0
#include "signer/mime_system.h"

namespace sealwick::signer {

// Answers that no system registry exists, so MIMETypes::Load leaves system_ null and lookup skips
// SystemTypeOf.
bool HaveSystemTypes() {
  return false;
}

std::optional<std::string> SystemTypeOf(std::string_view) {
  return std::nullopt;
}

}  // namespace sealwick::signer
