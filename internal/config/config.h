// SPDX-License-Identifier: Apache-2.0
// The configuration home and config.json: where the home lies, loading the
// file (with the in-memory conversion of files from before identities
// existed), and choosing a profile.
//
// Profiles and identities are handed out as pointers into the Config they
// came from; they stay valid as long as that Config lives and is not changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.h"
#include "errors/errors.h"

namespace sealwick::config {

inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kHomeDirName = ".sealwick";
inline constexpr std::string_view kHomeVariable = "SEALWICK_HOME";
inline constexpr std::string_view kDefaultProfile = "personal";
// config.json is a few kilobytes; anything past this is refused, not loaded.
inline constexpr size_t kMaxConfigSize = 64 << 20;

// The environment variable that names the user's home directory, which the
// programs pass to SealwickDir: HOME, on Windows USERPROFILE.
std::string_view UserHomeVariable();

// The configuration home: sealwickHome (the SEALWICK_HOME value) when not
// empty, else .sealwick in userHome (the UserHomeVariable value) or, when
// that is empty, in the user's home directory from the password database (on
// Windows the profile folder), else .sealwick in the working directory.
// Never fails.
std::string SealwickDir(std::string_view sealwickHome, std::string_view userHome);
// home joined with config.json: the path every program loads.
std::string ConfigPath(std::string_view home);

// Reads and decodes config.json. Never writes it.
errors::Result<Config> Load(const std::string& path);

// The profile named `name` (empty: the active profile, else "personal"),
// else the profile an e-mail address maps to, else the profile whose keyId
// is `name`.
errors::Result<const Profile*> LoadProfile(const Config& config, std::string_view name);

// Keys of identities in ascending byte order; empty for no Config.
std::vector<std::string> IdentityIDs(const Config* config);

struct IdentityEntry {
  std::string ID;
  const config::Identity* Identity = nullptr;
};

// The identity the profile of exactly that name belongs to, if any.
std::optional<IdentityEntry> IdentityFor(const Config& config, std::string_view profileName);
// IdentityFor the active profile.
std::optional<IdentityEntry> ActiveIdentity(const Config& config);

}  // namespace sealwick::config
