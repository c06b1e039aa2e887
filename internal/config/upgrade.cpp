// SPDX-License-Identifier: Apache-2.0
// Conversion of a config.json from before identities existed. Such a file
// kept one set of service credentials at its root; the conversion builds the
// one identity that implies and links every profile to it, in memory only.
// Files that cannot be read as exactly one identity are refused with the
// reason, and Load asks the user to enrol again: guessing which profile the
// credentials belonged to could sign or encrypt under the wrong identity.
#include "config/upgrade.h"

#include <algorithm>
#include <vector>

#include "config/env.h"
#include "config/internal.h"
#include "config/types.h"
#include "text/strings.h"

namespace sealwick::config {
std::string didWebHost(std::string_view did) {
  // At most three parts: the third keeps any further colons.
  size_t first = did.find(':');
  if (first == std::string_view::npos) return {};
  size_t second = did.find(':', first + 1);
  if (second == std::string_view::npos) return {};
  if (did.substr(0, first) != "did" || did.substr(first + 1, second - first - 1) != "web") {
    return {};
  }
  std::string host = text::ToLower(did.substr(second + 1));
  if (size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

std::string IdentityIDForDID(std::string_view did) {
  std::string host = didWebHost(did);
  return host.empty() ? std::string("business") : host;
}

std::string kindList(const std::set<std::string>& kinds) {
  std::vector<std::string> names;
  for (const auto& k : kinds) names.push_back(k.empty() ? "(untyped)" : k);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '+';
    out += n;
  }
  return out;
}

std::string Config::orgDID() const {
  for (const auto& [name, p] : Profiles) {
    if (p && p->KeyType == "org") return p->DID;
  }
  for (const auto& [name, p] : Profiles) {
    if (p && p->KeyID == "active" && p->DID.find(":public:") == std::string::npos &&
        p->DID.find(":user:") == std::string::npos) {
      return p->DID;
    }
  }
  for (const auto& [name, p] : Profiles) {
    if (!p || p->DID.find(":user:") != std::string::npos) continue;
    if (std::string host = didWebHost(p->DID); !host.empty()) return "did:web:" + host;
  }
  return {};
}

errors::Status Config::convertLegacy(const std::string& apiToken, const std::string& customerID,
                                     const std::string& apiURL,
                                     const std::optional<MemberConfig>& member) {
  std::set<std::string> kinds;
  for (const auto& [name, p] : Profiles) {
    if (p) kinds.insert(p->KeyType);
  }

  config::Identity identity;
  identity.CustomerID = customerID;
  identity.ApiToken = apiToken;
  identity.ApiURL = apiURL;
  std::string id;

  if (member && !member->UUID.empty()) {
    if (kinds.contains("individual") || kinds.contains("org") || kinds.contains("department")) {
      return errors::Fail(errors::Newf(
          "a member block beside %s profiles is more than one identity", kindList(kinds)));
    }
    identity.Kind = "business";
    identity.Role = "member";
    identity.DID = member->DID;
    identity.OrgDID = member->OrgDID;
    identity.Member = *member;
    id = IdentityIDForDID(member->OrgDID);
  } else if (kinds.contains("individual")) {
    if (kinds.size() > 1) {
      return errors::Fail(
          errors::Newf("a hosted Professional profile beside %s profiles is more than one identity",
                       kindList(kinds)));
    }
    if (Profiles.size() != 1) {
      return errors::Fail(
          errors::Newf("%d hosted Professional profiles share one token", Profiles.size()));
    }
    identity.Kind = "professional";
    identity.DID = Profiles.begin()->second->DID;
    id = "professional";
  } else {
    std::string org = orgDID();
    if (org.empty()) {
      return errors::Fail(errors::Newf("no organisation profile to name the business identity"));
    }
    identity.Kind = "business";
    identity.Role = "org";
    identity.DID = org;
    identity.OrgDID = org;
    id = IdentityIDForDID(org);
  }

  Identities.emplace();
  Identities->emplace(id, std::move(identity));
  for (auto& [name, p] : Profiles) {
    if (p) p->Identity = id;
  }
  if (Environment.empty()) {
    if (config::Environment env = environmentOfAPIURL(apiURL); !env.empty()) Environment = env;
  }
  Version = "3.5";
  converted = true;
  return {};
}

}  // namespace sealwick::config
