// SPDX-License-Identifier: Apache-2.0
// The records of config.json, field by field in the file's member order.
//
// Plain data: the JSON binding (the descriptions at the end, from which the
// JSON layer makes ReadJSON and WriteJSON) follows the house reading rules, so
// absent or null members stay empty, member names match in any letter case
// and unknown members are ignored. Entries of `profiles` and `identities`
// that are null in the file are kept as empty optionals; every lookup skips
// them. The two lower-case fields of Config exist only in memory. The
// programs never write config.json; the written form exists so that tests
// and tools can produce the files the enrolment program would.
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
  // The signers a verifying program trusts: DIDs, each optionally with
  // "#fragment" (omitted when empty; only the verifying programs read it).
  std::vector<std::string> TrustedSigners;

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

// The JSON form of each record: its members in the file's order, Optional
// for those the format leaves out when empty.
constexpr auto Describe(json::Tag<Profile>) {
  return json::Fields(json::Member("did", &Profile::DID),
                      json::Member("keyType", &Profile::KeyType),
                      json::Member("keyId", &Profile::KeyID),
                      json::Member("privateKeyPath", &Profile::PrivateKeyPath),
                      json::Member("encryptKeyId", &Profile::EncryptKeyID),
                      json::Member("encryptKeyPath", &Profile::EncryptKeyPath),
                      json::Optional("pqKeyId", &Profile::PQKeyID),
                      json::Optional("pqPrivateKeyPath", &Profile::PQPrivateKeyPath),
                      json::Optional("identity", &Profile::Identity),
                      json::Optional("grantVersion", &Profile::GrantVersion));
}

constexpr auto Describe(json::Tag<MemberConfig>) {
  return json::Fields(
      json::Member("uuid", &MemberConfig::UUID), json::Member("slug", &MemberConfig::Slug),
      json::Member("did", &MemberConfig::DID), json::Member("orgDid", &MemberConfig::OrgDID),
      json::Optional("email", &MemberConfig::Email));
}

constexpr auto Describe(json::Tag<Identity>) {
  return json::Fields(
      json::Member("kind", &Identity::Kind), json::Optional("role", &Identity::Role),
      json::Member("did", &Identity::DID), json::Optional("orgDid", &Identity::OrgDID),
      json::Member("customerId", &Identity::CustomerID),
      json::Member("apiToken", &Identity::ApiToken), json::Optional("apiUrl", &Identity::ApiURL),
      json::Optional("member", &Identity::Member));
}

constexpr auto Describe(json::Tag<TrustRegistryRef>) {
  return json::Fields(json::Member("did", &TrustRegistryRef::DID),
                      json::Optional("name", &TrustRegistryRef::Name),
                      json::Optional("endpoint", &TrustRegistryRef::Endpoint),
                      json::Optional("queryToken", &TrustRegistryRef::QueryToken),
                      json::Optional("disabled", &TrustRegistryRef::Disabled),
                      json::Optional("identity", &TrustRegistryRef::Identity));
}

constexpr auto Describe(json::Tag<ServiceConfig>) {
  return json::Fields(json::Optional("apiPort", &ServiceConfig::APIPort),
                      json::Optional("staticPort", &ServiceConfig::StaticPort),
                      json::Optional("syncIntervalMinutes", &ServiceConfig::SyncIntervalMinutes));
}

constexpr auto Describe(json::Tag<TSAAuthority>) {
  return json::Fields(json::Member("endpoint", &TSAAuthority::Endpoint),
                      json::Optional("did", &TSAAuthority::DID),
                      json::Optional("required", &TSAAuthority::Required));
}

constexpr auto Describe(json::Tag<TSAConfig>) {
  return json::Fields(
      json::Optional("endpoint", &TSAConfig::Endpoint), json::Optional("did", &TSAConfig::DID),
      json::Optional("authorities", &TSAConfig::Authorities),
      json::Optional("mode", &TSAConfig::Mode), json::Optional("timeoutMs", &TSAConfig::TimeoutMs),
      json::Optional("maxDriftSeconds", &TSAConfig::MaxDriftSeconds),
      json::Optional("trustedDids", &TSAConfig::TrustedDIDs));
}

constexpr auto Describe(json::Tag<Config>) {
  return json::Fields(
      json::Member("version", &Config::Version), json::Member("created", &Config::Created),
      json::Optional("environment", &Config::Environment),
      json::Member("displayName", &Config::DisplayName),
      json::Member("activeProfile", &Config::ActiveProfile),
      json::Member("emailMap", &Config::EmailMap), json::Member("profiles", &Config::Profiles),
      json::Optional("identities", &Config::Identities),
      json::Optional("service", &Config::Service),
      json::Optional("trustRegistries", &Config::TrustRegistries),
      json::Optional("tsa", &Config::TSA),
      json::Optional("trustedSigners", &Config::TrustedSigners));
}

// Read only: the programs never write config.json, least of all the old form.
constexpr auto Describe(json::Tag<legacyConfig>) {
  return json::Fields(json::Member("apiToken", &legacyConfig::ApiToken),
                      json::Member("customerId", &legacyConfig::CustomerID),
                      json::Member("apiUrl", &legacyConfig::ApiURL),
                      json::Optional("member", &legacyConfig::Member));
}

}  // namespace sealwick::config
