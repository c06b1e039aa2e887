// SPDX-License-Identifier: Apache-2.0
// Recipients on a loopback HTTPS server: each publishes a DID document with
// X25519 key-agreement keys whose private halves the test keeps, so what the
// encryptor wrote can be opened again. Also a configuration home with a
// sender profile, and a listing of a directory to show that a run left
// nothing behind.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "encoding/multibase.h"
#include "support/process.h"
#include "testkit/opener.h"
#include "testkit/tls_server.h"

namespace sealwick::encryptor::test {

namespace fs = std::filesystem;

inline std::string jsonString(const std::string& s) {
  return nlohmann::json(s).dump();
}

// One key of a document: its fragment and either a real key pair or a
// multibase value written as given (for broken keys).
struct DocKey {
  std::string Fragment;
  testkit::X25519KeyPair Pair;
  std::string Multibase;  // overrides the pair's public key when set
};

inline std::string didDocument(const std::string& did, const std::vector<DocKey>& keys) {
  std::string methods, refs;
  for (const DocKey& k : keys) {
    const std::string id = did + "#" + k.Fragment;
    const std::string value =
        k.Multibase.empty() ? encoding::MultibaseEncode(k.Pair.PublicKey) : k.Multibase;
    if (!methods.empty()) methods += ",";
    methods += "{\"id\":" + jsonString(id) +
               ",\"type\":\"X25519KeyAgreementKey2020\",\"controller\":" + jsonString(did) +
               ",\"publicKeyMultibase\":" + jsonString(value) + "}";
    if (!refs.empty()) refs += ",";
    refs += jsonString(id);
  }
  return "{\"@context\":[\"https://www.w3.org/ns/did/v1\"],\"id\":" + jsonString(did) +
         ",\"verificationMethod\":[" + methods + "],\"keyAgreement\":[" + refs + "]}";
}

class Recipients {
 public:
  // The organisation at the root (two keys) and alice under users:alice
  // (one key).
  Recipients() {
    active_ = {"active-encrypt", testkit::NewX25519KeyPair(), ""};
    finance_ = {"finance-encrypt", testkit::NewX25519KeyPair(), ""};
    alice_ = {"0a1b2c3d-encrypt", testkit::NewX25519KeyPair(), ""};
    Publish("", {active_, finance_});
    Publish(":users:alice", {alice_});
  }

  std::string Publish(const std::string& suffix, const std::vector<DocKey>& keys) {
    return server_.ServeDID(suffix, didDocument(server_.DID(suffix), keys));
  }

  // s with the placeholders of the test tables filled in: {org}, {alice},
  // {email}, {broken} (a DID whose document a test may serve at
  // {brokenurl}), and the multibase keys {alicekey} (alice's real key),
  // {zero} (32 zero bytes), {short} (31 bytes) and {long} (33 bytes).
  std::string Fill(std::string s) const {
    const std::pair<std::string, std::string> subs[] = {
        {"{org}", OrgDID()},
        {"{alice}", AliceDID()},
        {"{email}", Email()},
        {"{brokenurl}", server_.URL("/users/broken/did.json")},
        {"{broken}", server_.DID(":users:broken")},
        {"{alicekey}", encoding::MultibaseEncode(alice_.Pair.PublicKey)},
        {"{zero}", encoding::MultibaseEncode(std::vector<uint8_t>(32))},
        {"{short}", encoding::MultibaseEncode(std::vector<uint8_t>(31))},
        {"{long}", encoding::MultibaseEncode(std::vector<uint8_t>(33))},
    };
    for (const auto& [from, to] : subs) {
      for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
    }
    return s;
  }

  testkit::TLSServer& Server() { return server_; }
  std::string OrgDID() const { return server_.DID(); }
  std::string AliceDID() const { return server_.DID(":users:alice"); }
  // An address whose domain gives the organisation's DID.
  std::string Email(const std::string& local = "bob") const {
    return local + "@" + OrgDID().substr(std::string("did:web:").size());
  }
  std::string OrgURL() const { return server_.URL("/.well-known/did.json"); }
  std::string AliceURL() const { return server_.URL("/users/alice/did.json"); }
  const DocKey& Active() const { return active_; }
  const DocKey& Finance() const { return finance_; }
  const DocKey& Alice() const { return alice_; }

 private:
  testkit::TLSServer server_;
  DocKey active_, finance_, alice_;
};

// A configuration home with one sender profile. The library is given its
// Path(); a program run by a test, SEALWICK_HOME.
class SenderHome {
 public:
  void WriteConfig() {
    testkit::WriteFile(dir_ / "config.json",
                       R"({"version": "3.5", "activeProfile": "work", "profiles": {
  "work": {"did": "did:web:sender.example", "keyType": "org", "keyId": "key-1",
           "encryptKeyId": "sender-encrypt", "encryptKeyPath": "/keys/sender-x25519.pem"},
  "home": {"did": "did:web:home.example", "keyId": "key-2"}}})");
  }
  std::string Path() const { return dir_.path().string(); }

 private:
  testkit::TempDir dir_;
};

// Names and contents of every entry under dir (hidden ones too), to compare
// before and after a run.
inline std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    out[rel] = e.is_regular_file() ? testkit::ReadFile(e.path()) : std::string("<dir>");
  }
  return out;
}

// Names only, for listings of large files.
inline std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace sealwick::encryptor::test
