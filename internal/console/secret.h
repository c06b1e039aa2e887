// SPDX-License-Identifier: Apache-2.0
// Reading a passphrase from the controlling terminal (the console on
// Windows) with echo off, never from standard input, so that a program
// whose input is a pipe can still ask.
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.h"

namespace sealwick::console {

// Whether the process has a terminal to ask on.
bool HasTerminal();

// Writes prompt to the terminal, reads one line with echo off and puts the
// echo back; the line without its line break goes to *out (which the
// caller wipes). Fails when there is no terminal or it cannot be read.
errors::Status ReadSecretLine(std::string_view prompt, std::string* out);

// From here on the process writes no core file, so a passphrase or an
// opened key in memory cannot end up in one. Best effort: a refusal by the
// system is not an error.
void KeepOutOfCoreFiles();

}  // namespace sealwick::console
