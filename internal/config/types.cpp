// JSON binding of the config.json records. Members are read and written in
// the order of the file format; the writers leave out the members that the
// format marks as omitted when empty. The programs never write config.json;
// the writers exist so that the records are complete and so that tests and
// tools can produce files the enrolment program would.
#include "config/types.h"

namespace sealwick::config {
namespace {

// Writes a map whose entries may be null. WriteJSON for T is defined further down;
// argument-dependent lookup finds it at instantiation because the records live in this namespace.
template <class T>
void writeMap(json::Writer& w, std::string_view key,
              const std::map<std::string, std::optional<T>>& items) {
  w.Key(key);
  w.BeginObject();
  for (const auto& [name, item] : items) {
    w.Key(name);
    if (item) {
      WriteJSON(w, *item);
    } else {
      // A null entry keeps its key, so reading the file back gives the same empty optional instead
      // of losing the name.
      w.Null();
    }
  }
  w.EndObject();
}

}  // namespace

// The member names here must stay the same as in the matching WriteJSON, or written files no
// longer read back. The identity member is only a key; IdentityFor looks it up and copes with one
// that leads nowhere.
void ReadJSON(json::Reader& r, Profile& v) {
  r.String("did", v.DID);
  r.String("keyType", v.KeyType);
  r.String("keyId", v.KeyID);
  r.String("privateKeyPath", v.PrivateKeyPath);
  r.String("encryptKeyId", v.EncryptKeyID);
  r.String("encryptKeyPath", v.EncryptKeyPath);
  r.String("pqKeyId", v.PQKeyID);
  r.String("pqPrivateKeyPath", v.PQPrivateKeyPath);
  r.String("identity", v.Identity);
  r.Int("grantVersion", v.GrantVersion);
}

void ReadJSON(json::Reader& r, MemberConfig& v) {
  r.String("uuid", v.UUID);
  r.String("slug", v.Slug);
  r.String("did", v.DID);
  r.String("orgDid", v.OrgDID);
  r.String("email", v.Email);
}

// An absent member object leaves Member disengaged, which differs from a MemberConfig with empty
// strings: the writer tests only whether it is engaged. The apiUrl read here is what
// inferredEnvironment examines when the file records no environment.
void ReadJSON(json::Reader& r, Identity& v) {
  r.String("kind", v.Kind);
  r.String("role", v.Role);
  r.String("did", v.DID);
  r.String("orgDid", v.OrgDID);
  r.String("customerId", v.CustomerID);
  r.String("apiToken", v.ApiToken);
  r.String("apiUrl", v.ApiURL);
  r.Object("member", v.Member);
}

void ReadJSON(json::Reader& r, TrustRegistryRef& v) {
  r.String("did", v.DID);
  r.String("name", v.Name);
  r.String("endpoint", v.Endpoint);
  r.String("queryToken", v.QueryToken);
  r.Bool("disabled", v.Disabled);
  r.String("identity", v.Identity);
}

void ReadJSON(json::Reader& r, ServiceConfig& v) {
  r.Int("apiPort", v.APIPort);
  r.Int("staticPort", v.StaticPort);
  r.Int("syncIntervalMinutes", v.SyncIntervalMinutes);
}

// Values are stored as found. TSAAuthorities later trims them, skips an entry with a blank
// endpoint and derives a blank did from the endpoint's host.
void ReadJSON(json::Reader& r, TSAAuthority& v) {
  r.String("endpoint", v.Endpoint);
  r.String("did", v.DID);
  r.Bool("required", v.Required);
}

// No defaults or limits are applied here; the functions in tsa.cpp do that. An absent timeoutMs
// stays 0, which TSATimeout turns into 10 s, while 900000 is kept here and cut to ten minutes
// there.
void ReadJSON(json::Reader& r, TSAConfig& v) {
  r.String("endpoint", v.Endpoint);
  r.String("did", v.DID);
  r.List("authorities", v.Authorities);
  r.String("mode", v.Mode);
  r.Int("timeoutMs", v.TimeoutMs);
  r.Int("maxDriftSeconds", v.MaxDriftSeconds);
  r.StringList("trustedDids", v.TrustedDIDs);
}

// Identities stays disengaged when the file has no such member, and Load relies on that to
// recognise a file that may need the legacy conversion. The field legacyAPIURL is not read here;
// Load fills it from the legacyConfig reading.
void ReadJSON(json::Reader& r, Config& v) {
  r.String("version", v.Version);
  r.String("created", v.Created);
  r.String("environment", v.Environment);
  r.String("displayName", v.DisplayName);
  r.String("activeProfile", v.ActiveProfile);
  r.StringMap("emailMap", v.EmailMap);
  r.Map("profiles", v.Profiles);
  r.Map("identities", v.Identities);
  r.Object("service", v.Service);
  r.List("trustRegistries", v.TrustRegistries);
  r.Object("tsa", v.TSA);
}

// Runs on the tree that Config was already decoded from, and Load ignores its failure. A non-empty
// apiToken or customerId, or an engaged member, marks the file as legacy; apiUrl alone does not,
// though Load still copies it for inferring the environment.
void ReadJSON(json::Reader& r, legacyConfig& v) {
  r.String("apiToken", v.ApiToken);
  r.String("customerId", v.CustomerID);
  r.String("apiUrl", v.ApiURL);
  r.Object("member", v.Member);
}

void WriteJSON(json::Writer& w, const Profile& v) {
  w.BeginObject();
  w.Member("did", v.DID);
  w.Member("keyType", v.KeyType);
  w.Member("keyId", v.KeyID);
  w.Member("privateKeyPath", v.PrivateKeyPath);
  w.Member("encryptKeyId", v.EncryptKeyID);
  w.Member("encryptKeyPath", v.EncryptKeyPath);
  w.MemberOmitEmpty("pqKeyId", v.PQKeyID);
  w.MemberOmitEmpty("pqPrivateKeyPath", v.PQPrivateKeyPath);
  w.MemberOmitEmpty("identity", v.Identity);
  // A version of 0 is left out and reads back as 0, so absent and zero mean the same.
  w.MemberOmitEmpty("grantVersion", v.GrantVersion);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const MemberConfig& v) {
  w.BeginObject();
  w.Member("uuid", v.UUID);
  w.Member("slug", v.Slug);
  w.Member("did", v.DID);
  w.Member("orgDid", v.OrgDID);
  w.MemberOmitEmpty("email", v.Email);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const Identity& v) {
  w.BeginObject();
  w.Member("kind", v.Kind);
  w.MemberOmitEmpty("role", v.Role);
  w.Member("did", v.DID);
  w.MemberOmitEmpty("orgDid", v.OrgDID);
  w.Member("customerId", v.CustomerID);
  w.Member("apiToken", v.ApiToken);
  w.MemberOmitEmpty("apiUrl", v.ApiURL);
  // An engaged Member is written even if its strings are all empty; only a disengaged one is left
  // out.
  if (v.Member) {
    w.Key("member");
    WriteJSON(w, *v.Member);
  }
  w.EndObject();
}

void WriteJSON(json::Writer& w, const TrustRegistryRef& v) {
  w.BeginObject();
  w.Member("did", v.DID);
  w.MemberOmitEmpty("name", v.Name);
  w.MemberOmitEmpty("endpoint", v.Endpoint);
  w.MemberOmitEmpty("queryToken", v.QueryToken);
  // Written only when true; an absent member reads back as false, the field's default.
  w.MemberOmitEmpty("disabled", v.Disabled);
  w.MemberOmitEmpty("identity", v.Identity);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const ServiceConfig& v) {
  w.BeginObject();
  w.MemberOmitEmpty("apiPort", v.APIPort);
  w.MemberOmitEmpty("staticPort", v.StaticPort);
  w.MemberOmitEmpty("syncIntervalMinutes", v.SyncIntervalMinutes);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const TSAAuthority& v) {
  w.BeginObject();
  w.Member("endpoint", v.Endpoint);
  w.MemberOmitEmpty("did", v.DID);
  w.MemberOmitEmpty("required", v.Required);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const TSAConfig& v) {
  w.BeginObject();
  w.MemberOmitEmpty("endpoint", v.Endpoint);
  w.MemberOmitEmpty("did", v.DID);
  // Authorities keep their vector order in the array, and that order matters because
  // TSAAuthorities returns them in the order they are to be asked.
  if (!v.Authorities.empty()) {
    w.Key("authorities");
    w.BeginArray();
    for (const auto& a : v.Authorities) WriteJSON(w, a);
    w.EndArray();
  }
  w.MemberOmitEmpty("mode", v.Mode);
  w.MemberOmitEmpty("timeoutMs", v.TimeoutMs);
  w.MemberOmitEmpty("maxDriftSeconds", v.MaxDriftSeconds);
  if (!v.TrustedDIDs.empty()) w.StringList("trustedDids", v.TrustedDIDs);
  w.EndObject();
}

// Keeps the two in-memory fields out of the file. A Config whose environment was known only from
// legacyAPIURL therefore loses that hint when written, unless an identity's apiUrl names the same
// host.
void WriteJSON(json::Writer& w, const Config& v) {
  w.BeginObject();
  w.Member("version", v.Version);
  w.Member("created", v.Created);
  w.MemberOmitEmpty("environment", v.Environment);
  w.Member("displayName", v.DisplayName);
  w.Member("activeProfile", v.ActiveProfile);
  // emailMap and profiles are written even when empty, as {}, because the format does not mark
  // them as omitted.
  w.Key("emailMap");
  w.BeginObject();
  for (const auto& [email, profile] : v.EmailMap) w.Member(email, profile);
  w.EndObject();
  writeMap(w, "profiles", v.Profiles);
  // A disengaged map and an empty one both leave the member out, so the difference between them
  // does not survive writing and reading back.
  if (v.Identities && !v.Identities->empty()) writeMap(w, "identities", *v.Identities);
  if (v.Service) {
    w.Key("service");
    WriteJSON(w, *v.Service);
  }
  if (!v.TrustRegistries.empty()) {
    w.Key("trustRegistries");
    w.BeginArray();
    for (const auto& t : v.TrustRegistries) WriteJSON(w, t);
    w.EndArray();
  }
  // Tests only for presence: an engaged block with nothing set is written as an empty object, as
  // with service above.
  if (v.TSA) {
    w.Key("tsa");
    WriteJSON(w, *v.TSA);
  }
  w.EndObject();
}

}  // namespace sealwick::config
