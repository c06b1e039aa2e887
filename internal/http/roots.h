// SPDX-License-Identifier: Apache-2.0
// Where the client finds the system's trusted roots when the program names
// none (roots_posix.cpp, roots_windows.cpp).
#pragma once

#include <curl/curl.h>

namespace sealwick::http {

void useSystemRoots(CURL* easy);

}  // namespace sealwick::http
