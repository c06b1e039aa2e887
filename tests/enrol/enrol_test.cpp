// SPDX-License-Identifier: Apache-2.0
// The enrol package: where a DID's document goes in the home (the did:web
// rules, ports as %3A, nothing that climbs out of the home), the document's
// relationships, the key files' header lines, and config.json edits that
// keep what they do not manage.
#include <gtest/gtest.h>

#include "encoding/multibase.h"
#include "enrol/document.h"
#include "enrol/home.h"
#include "enrol/keys.h"
#include "testkit/files.h"

namespace sealwick::enrol {
namespace {

// An empty path marks a DID that DocumentFile must refuse with an error; any other path is the
// full result expected under "/h", the home the test passes in.
struct PathCase {
  const char* did;
  const char* path;  // empty: refused
};

class DocumentFileTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DocumentFileTest, FollowsTheDidWebRules) {
  auto file = DocumentFile("/h", GetParam().did);
  if (std::string(GetParam().path).empty()) {
    EXPECT_FALSE(file) << *file;
  } else {
    // Asserted rather than expected, so that the test stops before reading a value out of a failed
    // result.
    ASSERT_TRUE(file) << errors::Text(file.error());
    EXPECT_EQ(*file, GetParam().path);
  }
}

// Segments after the host become directories, so ":users:ops" ends in users/ops/did.json, while a
// bare host gets did.json directly, without the .well-known directory that did:web puts in the
// URL. The port's %3A stays encoded in the directory name. Refused are "." and ".." segments, an
// empty segment after a trailing colon, an empty host, another DID method and a host holding "@".
INSTANTIATE_TEST_SUITE_P(
    All, DocumentFileTest,
    ::testing::Values(PathCase{"did:web:example.example", "/h/did/example.example/did.json"},
                      PathCase{"did:web:example.example:users:ops",
                               "/h/did/example.example/users/ops/did.json"},
                      PathCase{"did:web:127.0.0.1%3A8443:a", "/h/did/127.0.0.1%3A8443/a/did.json"},
                      PathCase{"did:web:example.example:..:x", ""},
                      PathCase{"did:web:example.example:.", ""},
                      PathCase{"did:web:example.example:", ""}, PathCase{"did:web:", ""},
                      PathCase{"did:key:z6Mk", ""}, PathCase{"did:web:ex@mple.example", ""}));

TEST(DocumentTest, RelationshipsFollowTheKeyKinds) {
  const std::string did = "did:web:example.example";
  const std::vector<uint8_t> k32(32, 7);
  // The lengths are the real ones: 32 bytes for Ed25519 and X25519 public keys, 1312 for
  // ML-DSA-44.
  didcore::DIDDocument doc =
      BuildDocument(did, {{KeyKind::kEd25519, "a", k32, "2026-01-01T00:00:00Z", ""},
                          {KeyKind::kMLDSA44, "a-pq", std::vector<uint8_t>(1312, 1), "", ""},
                          {KeyKind::kX25519, "a-encrypt", k32, "", ""}});
  // Both signature kinds belong in assertionMethod and authentication, in the order the keys were
  // given. The lists are compared whole, so the X25519 key turning up there, or a signing key
  // under keyAgreement, fails the test.
  const std::vector<std::string> signing = {did + "#a", did + "#a-pq"};
  EXPECT_EQ(*doc.AssertionMethod, signing);
  EXPECT_EQ(*doc.Authentication, signing);
  EXPECT_EQ(*doc.KeyAgreement, std::vector<std::string>{did + "#a-encrypt"});
  ASSERT_EQ(doc.VerificationMethod->size(), 3u);
  EXPECT_EQ((*doc.VerificationMethod)[0].Type, "Ed25519VerificationKey2020");
  EXPECT_EQ((*doc.VerificationMethod)[0].Created, "2026-01-01T00:00:00Z");
  // The leading "u" is multibase for unpadded base64url. Three bytes of 7 encode as "BwcH" and the
  // last two as "Bwc", so the text holds the bare key with no key type prefix before it.
  EXPECT_EQ((*doc.VerificationMethod)[0].PublicKeyMultibase,
            "uBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc");  // 32 bytes of 7
  EXPECT_FALSE(doc.KeyHistory);
  // The published text is what every reader of the suite takes back.
  auto back = json::Decode<didcore::DIDDocument>(DocumentText(doc));
  ASSERT_TRUE(back) << errors::Text(back.error());
  // Comparing texts after a decode and a second encode shows a member that decoding dropped or
  // changed.
  EXPECT_EQ(DocumentText(*back), DocumentText(doc));
}

TEST(KeyFileTest, HeaderGivesThePublicKeyWithoutThePassphrase) {
  testkit::TempDir dir;
  for (bool protect : {false, true}) {
    auto key = Generate(KeyKind::kX25519, protect ? "pw" : "");
    ASSERT_TRUE(key) << errors::Text(key.error());
    EXPECT_EQ(key->Protected, protect);
    const std::string path = (dir / (protect ? "p.pem" : "q.pem")).string();
    testkit::WriteFile(path, std::string(KeyFileText(*key, "2026-02-03T04:05:06Z").Text()));
    // Only the path is passed, with no passphrase, so for the protected file these values must
    // come from what can be read without decrypting.
    const KeyFileHeader h = ReadKeyFileHeader(path);
    EXPECT_EQ(h.Created, "2026-02-03T04:05:06Z");
    EXPECT_EQ(h.PublicMultibase, encoding::MultibaseEncode(key->Public));
    // And the file still opens as the key it says it is.
    const pemio::PassphraseSource pw = [](const std::string&,
                                          int n) -> errors::Result<pemio::SecretBytes> {
      // Answers the first request only; a loader that turned "pw" down and asked again gets an
      // error instead of the same answer for ever.
      if (n > 1) return errors::Fail(pemio::ErrWrongPassphrase());
      return pemio::SecretBytes::FromText("pw");
    };
    auto loaded = Load(KeyKind::kX25519, path, &pw);
    ASSERT_TRUE(loaded) << errors::Text(loaded.error());
    EXPECT_EQ(loaded->Public, key->Public);
  }
}

TEST(ConfigObjectTest, PutProfileKeepsWhatItDoesNotManage) {
  // The input mixes capitalised members, a nested member the package does not know and an existing
  // profile, so that each kind of loss would show below.
  auto root = json::Parse(R"({"Version":"3.0","ActiveProfile":"old","x":{"y":[1]},
                               "profiles":{"old":{"did":"did:web:o.example"}}})");
  ASSERT_TRUE(root);
  config::Profile p;
  p.DID = "did:web:n.example";
  p.KeyID = "new";
  PutProfile(*root, "new", p, "n@n.example", nullptr, "2026-01-01T00:00:00Z");
  // Members in another letter case are the ones edited, not doubled.
  EXPECT_EQ((*root)["Version"], "3.0");
  // The lookup is by exact spelling, so a second, lower-case member written beside "Version" is
  // caught here.
  EXPECT_FALSE(root->contains("version"));
  // Adding a profile does not make it the active one when another is already named.
  EXPECT_EQ((*root)["ActiveProfile"], "old");
  EXPECT_FALSE(root->contains("activeProfile"));
  EXPECT_EQ((*root)["x"]["y"][0], 1);
  EXPECT_EQ((*root)["profiles"]["old"]["did"], "did:web:o.example");
  EXPECT_EQ((*root)["profiles"]["new"]["keyId"], "new");
  // The input had no emailMap, displayName or created; PutProfile adds them, the display name as
  // an empty string.
  EXPECT_EQ((*root)["emailMap"]["n@n.example"], "new");
  EXPECT_EQ((*root)["displayName"], "");
  EXPECT_EQ((*root)["created"], "2026-01-01T00:00:00Z");
  EXPECT_FALSE(root->contains("tsa"));
}

}  // namespace
}  // namespace sealwick::enrol
