// SPDX-License-Identifier: Apache-2.0
// Loading config.json and choosing a profile.
//
// Load is strict about the file as a whole (it must be JSON of the expected
// shapes, without a member name given twice in one object, since either value
// could be the one meant) and lenient about content: absent members stay
// empty, unknown ones are ignored. Entries of `profiles` and `identities` that
// are null are kept but never chosen. The OS calls (reading the file) sit in
// the small functions at the top, the home directory in home_posix.cpp and
// home_windows.cpp; the environment is the program's to read.
#include "config/config.h"

#include <cerrno>

#include "config/internal.h"
#include "fileio/fileio.h"
#include "json/json.h"
#include "text/strings.h"

namespace sealwick::config {
namespace {

errors::Result<std::string> readSmallFile(const std::string& path, size_t limit) {
  auto opened = [&](errors::Error err) {
    return errors::Fail(errors::Plain("open " + path + ": " + errors::Text(err)));
  };
  auto file = fileio::OpenRegular(path);
  if (!file) return opened(file.error());
  auto data = file->ReadAll(limit);
  if (data) return data;
  if (data.error() == fileio::ErrTooLarge()) {
    return errors::Fail(errors::Plain("read " + path + ": file is larger than " +
                                      std::to_string(limit >> 20) + " MiB"));
  }
  return errors::Fail(errors::Plain("read " + path + ": " + errors::Text(data.error())));
}

}  // namespace

std::string SealwickDir(std::string_view sealwickHome, std::string_view userHome) {
  if (!sealwickHome.empty()) return std::string(sealwickHome);
  std::string user = userHome.empty() ? userHomeDir() : std::string(userHome);
  return fileio::JoinPath(user.empty() ? std::string_view(".") : std::string_view(user),
                          kHomeDirName);
}

std::string ConfigPath(std::string_view home) {
  return fileio::JoinPath(home, kConfigFileName);
}

errors::Result<Config> Load(const std::string& path) {
  auto bytes = readSmallFile(path, kMaxConfigSize);
  if (!bytes) return errors::Fail(errors::Wrap(bytes.error(), "failed to read config.json"));

  auto tree = json::Parse(*bytes, json::ParseOptions{.rejectDuplicateKeys = true});
  if (!tree) return errors::Fail(errors::Wrap(tree.error(), "invalid config.json"));
  Config config;
  if (auto st = json::DecodeValue(*tree, config); !st) {
    return errors::Fail(errors::Wrap(st.error(), "invalid config.json"));
  }

  // Second reading for the root members of the legacy form; a member of the
  // wrong type there just stays empty.
  legacyConfig legacy;
  (void)json::DecodeValue(*tree, legacy);
  config.legacyAPIURL = legacy.ApiURL;

  const bool hasLegacy = !legacy.ApiToken.empty() || !legacy.CustomerID.empty() || legacy.Member;
  if (!config.Identities && hasLegacy) {
    if (auto st =
            config.convertLegacy(legacy.ApiToken, legacy.CustomerID, legacy.ApiURL, legacy.Member);
        !st) {
      return errors::Fail(errors::Wrap(
          st.error(), "config.json (" + path +
                          ") predates identities and cannot be converted automatically; run "
                          "sealwick-setup again to enrol"));
    }
  }
  return config;
}

errors::Result<const Profile*> LoadProfile(const Config& config, std::string_view name) {
  std::string key(name);
  if (key.empty()) key = config.ActiveProfile;
  if (key.empty()) key = kDefaultProfile;

  auto byName = [&](const std::string& profileName) -> const Profile* {
    auto it = config.Profiles.find(profileName);
    return it != config.Profiles.end() && it->second ? &*it->second : nullptr;
  };

  if (const Profile* p = byName(key)) return p;

  if (key.find('@') != std::string::npos) {
    const std::string email = text::ToLower(text::TrimSpace(key));
    for (const auto& [address, profileName] : config.EmailMap) {
      if (!text::EqualFold(address, email)) continue;
      if (const Profile* p = byName(profileName)) return p;
    }
  }

  for (const auto& [profileName, profile] : config.Profiles) {
    if (profile && profile->KeyID == key) return &*profile;
  }

  std::string available;
  for (const auto& [profileName, profile] : config.Profiles) {
    if (!profile) continue;
    if (!available.empty()) available += ", ";
    available += profileName;
    for (const auto& [address, target] : config.EmailMap) {
      if (target == profileName) {
        available += " (" + address + ")";
        break;
      }
    }
  }
  if (available.empty()) available = "(none)";
  return errors::Fail(errors::Newf("profile '%s' not found in config.json. Available profiles: %s",
                                   key, available));
}

std::vector<std::string> IdentityIDs(const Config* config) {
  std::vector<std::string> ids;
  if (config == nullptr || !config->Identities) return ids;
  for (const auto& [id, identity] : *config->Identities) ids.push_back(id);
  return ids;  // std::map keeps them in byte order already
}

std::optional<IdentityEntry> IdentityFor(const Config& config, std::string_view profileName) {
  auto it = config.Profiles.find(std::string(profileName));
  if (it == config.Profiles.end() || !it->second || it->second->Identity.empty()) {
    return std::nullopt;
  }
  if (!config.Identities) return std::nullopt;
  auto found = config.Identities->find(it->second->Identity);
  if (found == config.Identities->end() || !found->second) return std::nullopt;
  return IdentityEntry{found->first, &*found->second};
}

std::optional<IdentityEntry> ActiveIdentity(const Config& config) {
  return IdentityFor(config, config.ActiveProfile);
}

}  // namespace sealwick::config
