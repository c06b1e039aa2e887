// SPDX-License-Identifier: Apache-2.0
// The service environment. The two service hosts are build constants under
// .example; a stored service URL counts only when it names one of them
// exactly (scheme and one trailing slash aside), so a URL with a port or a
// path says nothing about the environment.
#include "config/env.h"

#include "config/config.h"
#include "config/internal.h"
#include "text/strings.h"

namespace sealwick::config {

// Empty or blank text is an error here, not "undetermined", so callers test for empty before
// calling. The error quotes the text as given, before trimming.
errors::Result<Environment> ParseEnvironment(std::string_view text) {
  const std::string word = text::ToLower(text::TrimSpace(text));
  if (word == "dev" || word == "development") return Environment(kDev);
  if (word == "prod" || word == "production") return Environment(kProd);
  return errors::Fail(errors::Errorf("unknown environment %q (want dev or prod)", text));
}

std::string String(const Environment& env) {
  return env;
}

bool IsDev(const Environment& env) {
  return env == kDev;
}

// Anything but exactly "dev" gets the production host, an empty Environment included, so a caller
// that must tell undetermined from production checks for empty first.
std::string APIHost(const Environment& env) {
  return std::string(IsDev(env) ? kDevAPIHost : kProdAPIHost);
}

std::string APIURL(const Environment& env) {
  return "https://" + APIHost(env);
}

Environment environmentOfAPIURL(std::string_view url) {
  std::string_view rest = text::TrimSpace(url);
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest == kDevAPIHost) return Environment(kDev);
  if (rest == kProdAPIHost) return Environment(kProd);
  return {};
}

// The legacy root URL outranks the identities. Among those, the first in key order whose URL names
// a known host wins, so the answer is repeatable even when identities disagree.
Environment inferredEnvironment(const Config& config) {
  if (Environment env = environmentOfAPIURL(config.legacyAPIURL); !env.empty()) return env;
  if (!config.Identities) return {};
  for (const auto& id : IdentityIDs(&config)) {
    // at() cannot throw, since the ids were just taken from this same map; the entry itself may
    // still be null.
    const auto& identity = config.Identities->at(id);
    if (!identity) continue;
    if (Environment env = environmentOfAPIURL(identity->ApiURL); !env.empty()) return env;
  }
  return {};
}

errors::Result<RecordedEnv> RecordedEnvironment(const Config* config) {
  if (config == nullptr) return RecordedEnv{};
  // An explicit value settles the matter: one that does not parse, even if it is only blanks, is
  // an error and does not fall back to the URLs.
  if (!config->Environment.empty()) {
    auto env = ParseEnvironment(config->Environment);
    if (!env) return errors::Fail(errors::Errorf("config.json environment: %v", env.error()));
    return RecordedEnv{*env, "config.json"};
  }
  if (Environment env = inferredEnvironment(*config); !env.empty()) {
    return RecordedEnv{env, "config.json apiUrl"};
  }
  return RecordedEnv{};
}

errors::Result<EnvironmentResolution> resolveEnvironment(std::string_view variable,
                                                         const std::string& configPath) {
  EnvironmentResolution res{Environment(kProd), "default", {}, configPath};
  // A missing or unreadable config.json is no error here.
  if (auto config = Load(configPath)) {
    auto recorded = RecordedEnvironment(&*config);
    // Unlike a failed Load, a bad recorded value stops the resolution, even when the variable
    // holds a valid one.
    if (!recorded) return errors::Fail(recorded.error());
    if (!recorded->Environment.empty()) {
      res.Recorded = recorded->Environment;
      res.Environment = recorded->Environment;
      res.Source = recorded->Source;
    }
  }
  if (!variable.empty()) {
    auto wanted = ParseEnvironment(variable);
    if (!wanted) return errors::Fail(errors::Errorf("%s: %v", kEnvVariable, wanted.error()));
    // Recorded is compared, not Environment, which already holds the "prod" default and would make
    // SEALWICK_ENV=dev fail on a home that records nothing. Both sides are parsed names, so a
    // recorded "development" agrees with a variable "dev".
    if (!res.Recorded.empty() && res.Recorded != *wanted) {
      return errors::Fail(errors::Errorf(
          "config.json was created for %s, but %s=%s.\n  Unset %s, or move this installation "
          "deliberately with: sealwick-setup --env %s",
          res.Recorded, kEnvVariable, *wanted, kEnvVariable, *wanted));
    }
    res.Environment = *wanted;
    res.Source = kEnvVariable;
  }
  return res;
}

}  // namespace sealwick::config
