// SPDX-License-Identifier: Apache-2.0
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

// The JSON form of each record, members in the document's order. A JWK is
// read leniently: it only gives a key when it is one.
constexpr auto Describe(json::Tag<PublicKeyJWK>) {
  return json::Fields(json::Member("kty", &PublicKeyJWK::Kty),
                      json::Member("crv", &PublicKeyJWK::Crv), json::Member("x", &PublicKeyJWK::X));
}

constexpr auto Describe(json::Tag<VerificationMethod>) {
  using VM = VerificationMethod;
  return json::Fields(json::Member("id", &VM::ID), json::Member("type", &VM::Type),
                      json::Member("controller", &VM::Controller),
                      json::Member("publicKeyMultibase", &VM::PublicKeyMultibase),
                      json::Optional("created", &VM::Created),
                      json::Optional("deactivated", &VM::Deactivated),
                      json::Lenient(json::Optional("publicKeyJwk", &VM::PublicKeyJwk)));
}

constexpr auto Describe(json::Tag<Service>) {
  return json::Fields(json::Member("id", &Service::ID), json::Member("type", &Service::Type),
                      json::Member("serviceEndpoint", &Service::ServiceEndpoint),
                      json::Optional("apiUrl", &Service::APIUrl));
}

constexpr auto Describe(json::Tag<DNSSecAnchor>) {
  return json::Fields(json::Member("keyTag", &DNSSecAnchor::KeyTag),
                      json::Member("algorithm", &DNSSecAnchor::Algorithm),
                      json::Member("digestType", &DNSSecAnchor::DigestType),
                      json::Member("digest", &DNSSecAnchor::Digest));
}

// An absent list that is not optional is written as null.
constexpr auto Describe(json::Tag<DIDDocument>) {
  return json::Fields(json::Member("@context", &DIDDocument::Context),
                      json::Member("id", &DIDDocument::ID),
                      json::Member("verificationMethod", &DIDDocument::VerificationMethod),
                      json::Member("authentication", &DIDDocument::Authentication),
                      json::Member("assertionMethod", &DIDDocument::AssertionMethod),
                      json::Member("keyAgreement", &DIDDocument::KeyAgreement),
                      json::Optional("service", &DIDDocument::Service),
                      json::Optional("dnsSecAnchor", &DIDDocument::DNSSecAnchor),
                      json::Optional("keyHistory", &DIDDocument::KeyHistory));
}

// Decodes one JSON document; nothing but white space may follow it.
errors::Result<DIDDocument> ParseDIDDocument(std::string_view text);

// The compact writing form: members in field order, absent lists as null,
// service, dnsSecAnchor and keyHistory left out when empty, <>& escaped.
std::string EncodeDIDDocument(const DIDDocument& doc);

// The text after the last "#" of an id; "" when there is none.
std::string Fragment(std::string_view id);

}  // namespace sealwick::didcore
