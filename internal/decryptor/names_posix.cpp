// SPDX-License-Identifier: Apache-2.0
// On POSIX a name without "/" is a file name and nothing else.
#include "decryptor/names.h"

namespace sealwick::decryptor {

bool systemPlainName(std::string_view) {
  return true;
}

}  // namespace sealwick::decryptor
