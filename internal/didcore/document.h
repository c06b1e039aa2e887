// The DID document record and its JSON form. Reading is strict about shapes
// that carry keys or references (lists of strings, string controllers and
// endpoints, integer DNSSEC fields): a document that uses one of the looser
// forms DID Core allows is refused rather than half understood. Writing is
// the compact form the snapshot cache stores, so a snapshot read back gives
// the same record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "json/json.h"

namespace sealwick::didcore {

// The members of a publicKeyJwk that give an OKP key. Read leniently: a
// member that is absent or not a string stays empty, so a JWK never makes a
// document unreadable; it only gives a key when it is one.
struct PublicKeyJWK {
  std::string Kty;
  std::string Crv;
  std::string X;
};

struct VerificationMethod {
  std::string ID;
  std::string Type;
  std::string Controller;
  std::string PublicKeyMultibase;
  std::string Created;      // RFC 3339; valid from
  std::string Deactivated;  // RFC 3339; valid until (history entries)
  std::optional<didcore::PublicKeyJWK> PublicKeyJwk = std::nullopt;
};

struct Service {
  std::string ID;
  std::string Type;
  std::string ServiceEndpoint;
  std::string APIUrl;
};

struct DNSSecAnchor {
  int64_t KeyTag = 0;
  int64_t Algorithm = 0;
  int64_t DigestType = 0;
  std::string Digest;
};

struct DIDDocument {
  std::optional<std::vector<std::string>> Context;
  std::string ID;
  std::optional<std::vector<didcore::VerificationMethod>> VerificationMethod;
  std::optional<std::vector<std::string>> Authentication;
  std::optional<std::vector<std::string>> AssertionMethod;
  std::optional<std::vector<std::string>> KeyAgreement;
  std::optional<std::vector<didcore::Service>> Service;
  std::optional<didcore::DNSSecAnchor> DNSSecAnchor;
  std::optional<std::vector<didcore::VerificationMethod>> KeyHistory;
};

void ReadJSON(json::Reader& r, VerificationMethod& out);
void ReadJSON(json::Reader& r, Service& out);
void ReadJSON(json::Reader& r, DNSSecAnchor& out);
void ReadJSON(json::Reader& r, DIDDocument& out);
void WriteJSON(json::Writer& w, const VerificationMethod& vm);
void WriteJSON(json::Writer& w, const Service& s);
void WriteJSON(json::Writer& w, const DNSSecAnchor& a);
void WriteJSON(json::Writer& w, const DIDDocument& doc);

// Decodes one JSON document; nothing but white space may follow it.
errors::Result<DIDDocument> ParseDIDDocument(std::string_view text);

// The compact writing form: members in field order, absent lists as null,
// service, dnsSecAnchor and keyHistory left out when empty, <>& escaped.
std::string EncodeDIDDocument(const DIDDocument& doc);

// The text after the last "#" of an id; "" when there is none.
std::string Fragment(std::string_view id);

}  // namespace sealwick::didcore
