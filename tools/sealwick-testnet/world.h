// SPDX-License-Identifier: Apache-2.0
// A world: everything the four programs and their peers need, in one
// directory, so the whole system runs on one machine. The keys and the TLS
// certificates are made once by Create; every other file (the DID documents,
// config.json, the env file and world.json, the description tests and
// scripts read) follows from the keys and the port and is rewritten by
// Write, so the world can move to another port.
//
//   world.json        what is where: port, DIDs, e-mail address, key files
//   env               to source: SEALWICK_HOME, SSL_CERT_FILE, ...
//   home/             the configuration home, with the signer's keys
//   tls/              the throwaway certificate authority and the server's certificate
//   web/              the DID documents, by URL path
//   keys/             the private keys of the recipients and the authorities
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "json/json.h"

namespace sealwick::testnet {

// A key of a DID document and the file of its private half (relative to
// the world).
struct KeyFile {
  std::string ID;  // the fragment
  std::string Path;
};

struct Signer {
  std::string DID;    // the "pq" profile's: its document lists the ML-DSA-44 key
  std::string Email;  // mapped to the post-quantum profile
  KeyFile Ed25519;
  KeyFile MLDSA44;
  KeyFile X25519;
  // The "ed" profile's: the same Ed25519 and X25519 keys, no post-quantum
  // key, so that Ed25519-only sidecars verify by default. Empty in a world
  // made before it existed (the "ed" profile then signs as DID).
  std::string EdDID;
};

struct Recipient {
  std::string Name;
  std::string DID;
  std::string Email;  // empty when the DID is not an e-mail domain's
  std::vector<KeyFile> Keys;
};

struct Authority {
  std::string Name;
  std::string DID;
  std::string Endpoint;
  KeyFile Current;
  KeyFile Retired;
};

struct World {
  int64_t Port = 0;
  std::string URL;     // https://127.0.0.1:<port>
  std::string Domain;  // 127.0.0.1%3A<port>, the host part of every DID
  std::string Home;    // the rest are paths relative to the world
  std::string CAFile;
  std::string CertFile;
  std::string CertKeyFile;
  testnet::Signer Signer;
  std::vector<Recipient> Recipients;
  std::vector<Authority> Authorities;
};

// world.json, members in field order.
constexpr auto Describe(json::Tag<KeyFile>) {
  return json::Fields(json::Member("id", &KeyFile::ID), json::Member("path", &KeyFile::Path));
}

constexpr auto Describe(json::Tag<Signer>) {
  return json::Fields(
      json::Member("did", &Signer::DID), json::Member("email", &Signer::Email),
      json::Member("ed25519", &Signer::Ed25519), json::Member("mldsa44", &Signer::MLDSA44),
      json::Member("x25519", &Signer::X25519), json::Optional("edDid", &Signer::EdDID));
}

constexpr auto Describe(json::Tag<Recipient>) {
  return json::Fields(json::Member("name", &Recipient::Name), json::Member("did", &Recipient::DID),
                      json::Optional("email", &Recipient::Email),
                      json::Member("keys", &Recipient::Keys));
}

constexpr auto Describe(json::Tag<Authority>) {
  return json::Fields(json::Member("name", &Authority::Name), json::Member("did", &Authority::DID),
                      json::Member("endpoint", &Authority::Endpoint),
                      json::Member("current", &Authority::Current),
                      json::Member("retired", &Authority::Retired));
}

constexpr auto Describe(json::Tag<World>) {
  return json::Fields(
      json::Member("port", &World::Port), json::Member("url", &World::URL),
      json::Member("domain", &World::Domain), json::Member("home", &World::Home),
      json::Member("caFile", &World::CAFile), json::Member("certFile", &World::CertFile),
      json::Member("certKeyFile", &World::CertKeyFile), json::Member("signer", &World::Signer),
      json::Member("recipients", &World::Recipients),
      json::Member("authorities", &World::Authorities));
}

inline constexpr std::string_view kWorldFile = "world.json";
inline constexpr std::string_view kEnvFile = "env";

// The entries of a world directory that Create writes; --force replaces
// these and nothing else.
const std::vector<std::string>& Entries();

// Makes the keys and certificates of a new world for `port` in dir, which
// must exist, and writes the rest.
errors::Result<World> Create(const std::string& dir, int port);

// Reads dir/world.json.
errors::Result<World> Load(const std::string& dir);

// The same world on another port: every DID, address and URL follows.
World Rehome(const World& world, int port);

// Writes the DID documents, config.json, the env file and world.json.
errors::Status Write(const World& world, const std::string& dir);

// dir joined with a path of the world.
std::string PathIn(const std::string& dir, const std::string& rel);

// The path at which the document of a did:web DID of the world is served.
std::string DocumentPath(const World& world, const std::string& did);

}  // namespace sealwick::testnet
