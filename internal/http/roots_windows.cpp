// SPDX-License-Identifier: Apache-2.0
// Windows: the system's certificate store (the Windows build has no bundle
// file).
#include "http/roots.h"

namespace sealwick::http {

void useSystemRoots(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace sealwick::http
