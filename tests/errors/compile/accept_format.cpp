// SPDX-License-Identifier: Apache-2.0
// Must compile: the same kinds of call as the rejected files, written
// correctly. Keeps the rejection tests honest (a file that fails for an
// unrelated reason, a missing include say, would pass them too).
#include "errors/errors.h"
#include "text/format.h"

sealwick::errors::Error fine(sealwick::errors::Error cause) {
  (void)sealwick::text::Format("%s is %d bytes", "name", 3);
  (void)sealwick::errors::Newf("file %s not found", "name");
  return sealwick::errors::Errorf("failed: %w", cause);
}
