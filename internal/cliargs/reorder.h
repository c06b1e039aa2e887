// SPDX-License-Identifier: Apache-2.0
// Lets options follow the positional arguments on a command line. The option
// parser stops at the first positional argument, so the arguments are
// rearranged first: every option (with its value when it takes one) moves to
// the front, in the order given, then "--" and the positional arguments.
// Malformed options are moved like the others and left for the parser to
// reject.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "flags/flags.h"

namespace sealwick::cliargs {

// args are the arguments after the program name; they are not changed.
std::vector<std::string> Reorder(const flags::OptionSet& options,
                                 std::span<const std::string> args);

}  // namespace sealwick::cliargs
