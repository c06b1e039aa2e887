// SPDX-License-Identifier: Apache-2.0
// The steps the files of the config package share among themselves; not part
// of the package's interface.
#pragma once

#include <string>
#include <string_view>

#include "config/env.h"
#include "config/types.h"
#include "errors/errors.h"

namespace sealwick::config {

// The user's home directory, or empty when it cannot be determined
// (home_posix.cpp, home_windows.cpp).
std::string userHomeDir();

// The environment a stored service URL names ("dev" for the development
// host, "prod" for the production one), or empty.
Environment environmentOfAPIURL(std::string_view url);
// The environment the stored service URLs of a Config imply, or empty.
Environment inferredEnvironment(const Config& config);
// The environment a home's config.json records, checked against a
// SEALWICK_ENV value (empty: none given).
errors::Result<EnvironmentResolution> resolveEnvironment(std::string_view variable,
                                                         const std::string& configPath);

}  // namespace sealwick::config
