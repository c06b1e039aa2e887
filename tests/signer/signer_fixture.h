// SPDX-License-Identifier: Apache-2.0
// A configuration home in a temporary directory: an Ed25519 key made with
// OpenSSL, an ML-DSA-44 key pair, and a config.json whose profiles point at
// them.
#pragma once

#include <filesystem>
#include <string>

#include "mldsa/mldsa.h"
#include "support/process.h"
#include "testkit/keys.h"

namespace sealwick::signer::test {

inline std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Home {
  testkit::TempDir dir;
  std::string edPEM;
  std::array<uint8_t, 32> edPublic{};
  mldsa::KeyPair pq;

  Home() {
    edPEM = testkit::PrivateKeyPEM(testkit::KeyKind::Ed25519);
    edPublic = testkit::Ed25519PublicFromPEM(edPEM);
    testkit::WriteFile(path("signing.pem"), edPEM);
    pq = *mldsa::KeyGen();
    testkit::WriteFile(path("pq.key"), std::string(pq.privateKey.begin(), pq.privateKey.end()));
    // Readable by their owner only, as the enrolment program leaves them.
    for (const char* key : {"signing.pem", "pq.key"}) {
      std::filesystem::permissions(
          path(key), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  // A profile block; extra members are appended as given.
  static std::string profile(const std::string& keyPath, const std::string& extra = "") {
    return "{\"did\": \"did:web:signer.sealwick.example\", \"keyType\": \"org\", "
           "\"keyId\": \"key-1\", \"privateKeyPath\": " +
           jsonString(keyPath) + extra + "}";
  }

  void writeConfig(const std::string& profiles, const std::string& active = "ed",
                   const std::string& tsa = R"({"mode": "off"})") {
    testkit::WriteFile(path("config.json"), "{\"version\": \"3.5\", \"activeProfile\": \"" +
                                                active + "\", \"profiles\": {" + profiles +
                                                "}, \"tsa\": " + tsa + "}\n");
  }

  // The usual two profiles: "ed" (Ed25519 only) and "pq" (with ML-DSA-44).
  void writeStandardConfig() {
    writeConfig("\"ed\": " + profile(path("signing.pem")) + ", \"pq\": " +
                profile(path("signing.pem"), ", \"pqKeyId\": \"pq-1\", \"pqPrivateKeyPath\": " +
                                                 jsonString(path("pq.key"))));
  }
};

}  // namespace sealwick::signer::test
