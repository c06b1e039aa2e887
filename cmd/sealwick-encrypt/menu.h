// SPDX-License-Identifier: Apache-2.0
// The console's key menu: the numbered list of the recipient's keys written
// to the terminal, one answer read back. The library asks through a
// KeyChooser; only the program talks to the console.
#pragma once

#include <iosfwd>

#include "encryptor/recipient.h"

namespace sealwick::encryptcmd {

// The menu written to `out` (flushed), one line read from `in` as the answer.
// The streams must outlive the chooser.
encryptor::KeyChooser ConsoleKeyMenu(std::istream& in, std::ostream& out);

}  // namespace sealwick::encryptcmd
