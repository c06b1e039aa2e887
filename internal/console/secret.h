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

}  // namespace sealwick::console
