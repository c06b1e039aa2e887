// SPDX-License-Identifier: Apache-2.0
// The environment on POSIX: bytes, taken as they are.
#include <cstdlib>

#include "common/env.h"

namespace sealwick::cmdcommon {

std::string Env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace sealwick::cmdcommon
