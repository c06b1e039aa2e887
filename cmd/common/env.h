// SPDX-License-Identifier: Apache-2.0
// What the programs share at their entry points. The environment is read
// here alone, as UTF-8 whatever the system's own encoding (Windows keeps it
// in UTF-16; its narrow copy is in the ANSI code page, which mangles or
// drops what that page lacks), and passed down as parameters.
#pragma once

#include <string>
#include <string_view>

namespace sealwick::cmdcommon {

// The variable's value, or "" when it is not set (or, on Windows, when it is
// not valid UTF-16: a value no one could have meant).
std::string Env(std::string_view name);

}  // namespace sealwick::cmdcommon
