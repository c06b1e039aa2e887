// SPDX-License-Identifier: Apache-2.0
#include "support/env.h"

#include <cstdlib>

namespace sealwick::testing {

namespace {
// Changes environment variables and keeps each value it replaces, so that the destructor can put
// them back, last change first.
void assign(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}
}  // namespace

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  // Copied before assign runs, since setenv may invalidate the pointer from getenv.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  assign(name, value);
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) assign(it->first, it->second);
}

}  // namespace sealwick::testing
