// SPDX-License-Identifier: Apache-2.0
// Where a run's passphrase comes from: the file named by
// SEALWICK_PASSPHRASE_FILE (for batch use; the program passes the
// variable's value in), else the terminal with echo off. A run asks once:
// the passphrase that opened one key file is tried first on the next.
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.h"
#include "pemio/protect.h"

namespace sealwick::unlock {

inline constexpr std::string_view kPassphraseFileVariable = "SEALWICK_PASSPHRASE_FILE";
// Tries on a terminal before the key error; a file gets one.
inline constexpr int kTerminalTries = 3;

// The passphrase a file holds: its content without one final line break.
// Empty or unreadable files fail, naming the file.
errors::Result<pemio::SecretBytes> ReadPassphraseFile(const std::string& path);

// The source of a run that opens keys; passphraseFile empty: the terminal.
pemio::PassphraseSource ForRun(std::string passphraseFile);

// A new passphrase for keys about to be written: from the file when one is
// named, else typed twice on the terminal (the two must match, and it must
// not be empty).
errors::Result<pemio::SecretBytes> NewPassphrase(const std::string& passphraseFile,
                                                 std::string_view what);

}  // namespace sealwick::unlock
