// SPDX-License-Identifier: Apache-2.0
// POSIX: OpenSSL's default paths, which curl sets up by itself.
#include "http/roots.h"

namespace sealwick::http {

void useSystemRoots(CURL*) {}

}  // namespace sealwick::http
