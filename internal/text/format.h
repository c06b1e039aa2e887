// SPDX-License-Identifier: Apache-2.0
// Formatting of message and report texts: the formatter the error values are
// built with (errors/format.h), under the name the rest of the code uses for
// text that is not an error. Format strings are checked against their
// arguments when the program is compiled.
#pragma once

#include "errors/errors.h"

namespace sealwick::text {

using errors::Format;
using errors::FormatString;
using errors::Quote;
using errors::RuneCount;

}  // namespace sealwick::text
