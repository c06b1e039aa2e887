// SPDX-License-Identifier: Apache-2.0
// Must not compile: one verb too many for the arguments given.
// expect: formatHasMoreVerbsThanArguments
#include "text/format.h"

std::string broken() {
  return sealwick::text::Format("%s is %d bytes", "name");
}
