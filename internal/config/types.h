// The records of config.json, field by field in the file's member order.
//
// Plain data: the JSON binding (ReadJSON/WriteJSON, found by the JSON layer
// through argument-dependent lookup) follows the house reading rules, so
// absent or null members stay empty, member names match in any letter case
// and unknown members are ignored. Entries of `profiles` and `identities`
// that are null in the file are kept as empty optionals; every lookup skips
// them. The two lower-case fields of Config exist only in memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "json/json.h"

namespace sealwick::config {

struct Profile {
  std::string DID;
  std::string KeyType;  // "individual", "org", "department" or another kind
  std::string KeyID;
  std::string PrivateKeyPath;
  std::string EncryptKeyID;
  std::string EncryptKeyPath;
  std::string PQKeyID;           // omitted when empty
  std::string PQPrivateKeyPath;  // omitted when empty
  std::string Identity;          // omitted when empty; a key of Config::Identities
  int64_t GrantVersion = 0;      // omitted when empty
};

struct MemberConfig {
  std::string UUID;
  std::string Slug;
  std::string DID;
  std::string OrgDID;
  std::string Email;  // omitted when empty
};

struct Identity {
  std::string Kind;  // "business" or "professional"
  std::string Role;  // omitted when empty; "org" or "member"
  std::string DID;
  std::string OrgDID;  // omitted when empty
  std::string CustomerID;
  std::string ApiToken;
  std::string ApiURL;                  // omitted when empty
  std::optional<MemberConfig> Member;  // omitted when empty
};

struct TrustRegistryRef {
  std::string DID;
  std::string Name;  // the rest omitted when empty
  std::string Endpoint;
  std::string QueryToken;
  bool Disabled = false;
  std::string Identity;
};

struct ServiceConfig {
  int64_t APIPort = 0;  // all omitted when empty
  int64_t StaticPort = 0;
  int64_t SyncIntervalMinutes = 0;
};

struct TSAAuthority {
  std::string Endpoint;
  std::string DID;        // omitted when empty
  bool Required = false;  // omitted when empty
};

struct TSAConfig {
  std::string Endpoint;  // all omitted when empty
  std::string DID;
  std::vector<TSAAuthority> Authorities;
  std::string Mode;
  int64_t TimeoutMs = 0;
  int64_t MaxDriftSeconds = 0;
  std::vector<std::string> TrustedDIDs;
};

struct Config {
  std::string Version;
  std::string Created;
  std::string Environment;  // omitted when empty
  std::string DisplayName;
  std::string ActiveProfile;
  std::map<std::string, std::string> EmailMap;  // e-mail address -> profile name
  std::map<std::string, std::optional<Profile>> Profiles;
  std::optional<std::map<std::string, std::optional<config::Identity>>> Identities;  // omitted
  std::optional<ServiceConfig> Service;                                              // omitted
  std::vector<TrustRegistryRef> TrustRegistries;                                     // omitted
  std::optional<TSAConfig> TSA;                                                      // omitted

  // In memory only: the legacy root apiUrl, copied by Load.
  std::string legacyAPIURL;
  // In memory only: Load converted a file written before identities existed.
  bool converted = false;

  // The legacy conversion (upgrade.cpp). Fails without touching the Config.
  errors::Status convertLegacy(const std::string& apiToken, const std::string& customerID,
                               const std::string& apiURL,
                               const std::optional<MemberConfig>& member);
  // The organisation DID a legacy business file implies, or empty.
  std::string orgDID() const;
  // A copy of the tsa block, or an empty one (tsa.cpp).
  TSAConfig tsa() const;
};

// The root members of a config.json from before identities existed; Load
// decodes the same bytes a second time into this.
struct legacyConfig {
  std::string ApiToken;
  std::string CustomerID;
  std::string ApiURL;
  std::optional<MemberConfig> Member;
};

void ReadJSON(json::Reader& r, Profile& v);
void ReadJSON(json::Reader& r, MemberConfig& v);
void ReadJSON(json::Reader& r, Identity& v);
void ReadJSON(json::Reader& r, TrustRegistryRef& v);
void ReadJSON(json::Reader& r, ServiceConfig& v);
void ReadJSON(json::Reader& r, TSAAuthority& v);
void ReadJSON(json::Reader& r, TSAConfig& v);
void ReadJSON(json::Reader& r, Config& v);
void ReadJSON(json::Reader& r, legacyConfig& v);

void WriteJSON(json::Writer& w, const Profile& v);
void WriteJSON(json::Writer& w, const MemberConfig& v);
void WriteJSON(json::Writer& w, const Identity& v);
void WriteJSON(json::Writer& w, const TrustRegistryRef& v);
void WriteJSON(json::Writer& w, const ServiceConfig& v);
void WriteJSON(json::Writer& w, const TSAAuthority& v);
void WriteJSON(json::Writer& w, const TSAConfig& v);
void WriteJSON(json::Writer& w, const Config& v);

}  // namespace sealwick::config
