// SPDX-License-Identifier: Apache-2.0
// The service environment (development or production) a configuration home
// belongs to: parsing its names, reading it from config.json (recorded, or
// inferred from stored service URLs) and resolving it against SEALWICK_ENV,
// which may confirm the recorded environment but never silently switch it.
//
// Errors here are plain errors carrying only a text.
#pragma once

#include <string>
#include <string_view>

#include "config/types.h"
#include "errors/errors.h"

namespace sealwick::config {

// "dev", "prod", or empty when not determined.
using Environment = std::string;

inline constexpr std::string_view kDev = "dev";
inline constexpr std::string_view kProd = "prod";
inline constexpr std::string_view kEnvVariable = "SEALWICK_ENV";
inline constexpr std::string_view kDevAPIHost = "api.dev.sealwick.example";
inline constexpr std::string_view kProdAPIHost = "api.sealwick.example";

// "dev"/"development" and "prod"/"production", in any letter case, with
// white space around allowed.
errors::Result<Environment> ParseEnvironment(std::string_view text);
std::string String(const Environment& env);
bool IsDev(const Environment& env);
// The development host for "dev", the production host otherwise.
std::string APIHost(const Environment& env);
// "https://" and APIHost, no trailing slash.
std::string APIURL(const Environment& env);

struct RecordedEnv {
  config::Environment Environment;
  std::string Source;  // "config.json", "config.json apiUrl" or empty
};

// What config.json records or implies; empty for no Config.
errors::Result<RecordedEnv> RecordedEnvironment(const Config* config);

struct EnvironmentResolution {
  config::Environment Environment;
  std::string Source;  // "default", "config.json", "config.json apiUrl" or "SEALWICK_ENV"
  config::Environment Recorded;
  std::string ConfigPath;
};

}  // namespace sealwick::config
