// SPDX-License-Identifier: Apache-2.0
// What the operating system adds to a plain bundle name: Windows reads more
// in a name than a file name (a drive, a stream, a device), POSIX nothing.
#pragma once

#include <string_view>

namespace sealwick::decryptor {

// Whether the system would take name, already plain everywhere, for just a
// file name in the folder it is joined to.
bool systemPlainName(std::string_view name);

}  // namespace sealwick::decryptor
