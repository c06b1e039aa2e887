// SPDX-License-Identifier: Apache-2.0
// Must not compile: the template's verb does not suit its argument. The
// build runs the compiler on this file and expects it to fail, which shows
// that a broken message template stops the build instead of printing a
// broken message at run time.
// expect: verbDoesNotSuitItsArgument
#include "errors/errors.h"

sealwick::errors::Error broken() {
  return sealwick::errors::Newf("file %d not found", "name");
}
