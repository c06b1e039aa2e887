// SPDX-License-Identifier: Apache-2.0
// config.json as the enrolment program rewrites it: read as a JSON object
// so that members it does not manage (trustedSigners, identities, service,
// trustRegistries, anything unknown) stay exactly as they are, with the
// profile, e-mail and timestamp members set from records.
#pragma once

#include <string>
#include <string_view>

#include "config/types.h"
#include "errors/errors.h"
#include "json/json.h"

namespace sealwick::enrol {

inline constexpr std::string_view kConfigVersion = "3.5";

// The file's object; a missing file gives an empty object.
errors::Result<json::Value> ReadConfigObject(const std::string& path);

// Whether the object has a profile of that name.
bool HasProfile(const json::Value& root, std::string_view name);

// Sets profile `name`, and with it the members a config.json always has
// (version, created as `now` when new, displayName, activeProfile when
// there is none, emailMap). A non-empty email maps to the profile; a tsa
// block, when given, replaces the file's.
void PutProfile(json::Value& root, const std::string& name, const config::Profile& profile,
                std::string_view email, const config::TSAConfig* tsa, std::string_view now);

// Sets the recorded service environment.
void PutEnvironment(json::Value& root, std::string_view environment);

// Writes the object whole, owner-only, replacing the file in one step.
errors::Status WriteConfigObject(const std::string& path, const json::Value& root);

}  // namespace sealwick::enrol
