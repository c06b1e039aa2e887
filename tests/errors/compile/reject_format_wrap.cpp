// SPDX-License-Identifier: Apache-2.0
// Must not compile: %w keeps a cause only in errors::Errorf; in Newf it would
// silently drop the cause.
// expect: percentWIsOnlyForErrorf
#include "errors/errors.h"

sealwick::errors::Error broken(sealwick::errors::Error cause) {
  return sealwick::errors::Newf("failed: %w", cause);
}
