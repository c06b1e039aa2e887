// SPDX-License-Identifier: Apache-2.0
// DID documents: what decodes, what is refused for its shape, and the exact
// bytes of the compact writing form that snapshots are stored in.
#include "didcore/document.h"

#include <gtest/gtest.h>

namespace sealwick::didcore {
namespace {

// Input shared by the full decode test and the round-trip test. Besides the members they check, it
// carries two the decoder has to step over, "extra" inside a method and "unknownTopLevel", and an
// empty keyAgreement, which must stay distinct from an absent one.
constexpr std::string_view kFull = R"({
  "@context": ["https://www.w3.org/ns/did/v1", "https://w3id.org/security/suites/ed25519-2020/v1"],
  "id": "did:web:tsa.sealwick.example",
  "verificationMethod": [{
    "id": "did:web:tsa.sealwick.example#key-2",
    "type": "Ed25519VerificationKey2020",
    "controller": "did:web:tsa.sealwick.example",
    "publicKeyMultibase": "z6MkpTHR8VNsBxYAAWHut2Geadd9jSwuBV8xRoAnwWsdvktH",
    "created": "2025-01-01T00:00:00Z",
    "extra": {"ignored": true}
  }],
  "authentication": ["did:web:tsa.sealwick.example#key-2"],
  "assertionMethod": ["did:web:tsa.sealwick.example#key-2"],
  "keyAgreement": [],
  "service": [{"id": "#api", "type": "TimestampService",
               "serviceEndpoint": "https://tsa.sealwick.example/ts", "apiUrl": "https://api.sealwick.example"}],
  "dnsSecAnchor": {"keyTag": 2371, "algorithm": 13, "digestType": 2, "digest": "A1B2"},
  "keyHistory": [{
    "id": "did:web:tsa.sealwick.example#key-1",
    "type": "Ed25519VerificationKey2020",
    "controller": "did:web:tsa.sealwick.example",
    "publicKeyMultibase": "uAAAA",
    "created": "2024-01-01T00:00:00Z",
    "deactivated": "2025-01-01T00:00:00Z"
  }],
  "unknownTopLevel": [1, 2, 3]
})";

TEST(DocumentTest, DecodesEveryField) {
  auto doc = ParseDIDDocument(kFull);
  // The ASSERT forms guard what follows: a failed parse or an empty optional ends the test here
  // instead of being dereferenced below.
  ASSERT_TRUE(doc) << doc.error()->Error();
  ASSERT_TRUE(doc->Context);
  EXPECT_EQ(doc->Context->size(), 2u);
  EXPECT_EQ(doc->ID, "did:web:tsa.sealwick.example");
  ASSERT_TRUE(doc->VerificationMethod);
  ASSERT_EQ(doc->VerificationMethod->size(), 1u);
  const VerificationMethod& vm = (*doc->VerificationMethod)[0];
  EXPECT_EQ(vm.ID, "did:web:tsa.sealwick.example#key-2");
  EXPECT_EQ(vm.Type, "Ed25519VerificationKey2020");
  EXPECT_EQ(vm.Controller, "did:web:tsa.sealwick.example");
  EXPECT_EQ(vm.PublicKeyMultibase, "z6MkpTHR8VNsBxYAAWHut2Geadd9jSwuBV8xRoAnwWsdvktH");
  EXPECT_EQ(vm.Created, "2025-01-01T00:00:00Z");
  // The method in kFull has no "deactivated" member. String members have no absent state of their
  // own, so a missing one reads as an empty string.
  EXPECT_EQ(vm.Deactivated, "");
  EXPECT_EQ(doc->Authentication, std::vector<std::string>{"did:web:tsa.sealwick.example#key-2"});
  // An empty array decodes to a present, empty list. The difference matters when writing: a
  // present list gives [], an absent one null.
  ASSERT_TRUE(doc->KeyAgreement);
  EXPECT_TRUE(doc->KeyAgreement->empty());
  ASSERT_TRUE(doc->Service);
  EXPECT_EQ((*doc->Service)[0].ServiceEndpoint, "https://tsa.sealwick.example/ts");
  EXPECT_EQ((*doc->Service)[0].APIUrl, "https://api.sealwick.example");
  ASSERT_TRUE(doc->DNSSecAnchor);
  EXPECT_EQ(doc->DNSSecAnchor->KeyTag, 2371);
  EXPECT_EQ(doc->DNSSecAnchor->Algorithm, 13);
  EXPECT_EQ(doc->DNSSecAnchor->DigestType, 2);
  EXPECT_EQ(doc->DNSSecAnchor->Digest, "A1B2");
  ASSERT_TRUE(doc->KeyHistory);
  EXPECT_EQ((*doc->KeyHistory)[0].Deactivated, "2025-01-01T00:00:00Z");
}

// "ID", "VERIFICATIONMETHOD" and "Id" all find their fields, so lookup folds case. An explicit
// null is accepted for a list and for the anchor object alike, and leaves the optional empty just
// as a missing member would.
TEST(DocumentTest, NamesMatchWithoutLetterCaseAndNullMeansAbsent) {
  auto doc = ParseDIDDocument(
      R"({"ID":"did:web:a.example","VERIFICATIONMETHOD":[{"Id":"#k","PublicKeyMultibase":"z1"}],)"
      R"("@context":null,"keyAgreement":null,"dnsSecAnchor":null,"id":"did:web:b.example"})");
  ASSERT_TRUE(doc) << doc.error()->Error();
  // An exact match wins over a case-folded one, wherever it stands.
  EXPECT_EQ(doc->ID, "did:web:b.example");
  ASSERT_TRUE(doc->VerificationMethod);
  EXPECT_EQ((*doc->VerificationMethod)[0].ID, "#k");
  EXPECT_EQ((*doc->VerificationMethod)[0].PublicKeyMultibase, "z1");
  EXPECT_FALSE(doc->Context);
  EXPECT_FALSE(doc->KeyAgreement);
  EXPECT_FALSE(doc->DNSSecAnchor);
}

// DID Core itself permits several of these forms, such as a string @context, an embedded method
// under authentication, or an object as serviceEndpoint; this decoder takes one shape for each
// member. Numbers must be written as plain integers: 1e2 is refused although its value is the
// whole number 100. The last entries cover a second value after the document, a missing closing
// brace, a top-level array and empty input. Entries without an id are not refused for lacking one,
// since PublicKeyJwk below decodes such a document.
TEST(DocumentTest, RefusesLooserShapes) {
  const char* bad[] = {
      R"({"@context":"https://www.w3.org/ns/did/v1","id":"did:web:a.example"})",
      R"({"@context":[{"@vocab":"x"}]})",
      R"({"authentication":[{"id":"#k","type":"t"}]})",
      R"({"assertionMethod":"#k"})",
      R"({"keyAgreement":[1]})",
      R"({"verificationMethod":[{"id":"#k","controller":["did:web:a.example"]}]})",
      R"({"verificationMethod":{"id":"#k"}})",
      R"({"verificationMethod":["#k"]})",
      R"({"service":[{"id":"#s","serviceEndpoint":{"uri":"https://a.example"}}]})",
      R"({"service":[{"id":"#s","serviceEndpoint":["https://a.example"]}]})",
      R"({"dnsSecAnchor":{"keyTag":1.5}})",
      R"({"dnsSecAnchor":{"algorithm":"13"}})",
      R"({"dnsSecAnchor":{"digestType":1e2}})",
      R"({"id":42})",
      R"({"id":"did:web:a.example"} {"id":"again"})",
      R"({"id":"did:web:a.example")",
      R"(["did:web:a.example"])",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseDIDDocument(text)) << text;
}

// Six members are written whatever they hold: @context, id and the four lists up to keyAgreement.
// Service, dnsSecAnchor and keyHistory appear only when there is something to write. Stored
// snapshots depend on these bytes, so a change in member order, spacing or escaping shows up here.
TEST(DocumentTest, WritesCompactFormInFieldOrder) {
  DIDDocument doc;
  doc.Context = std::vector<std::string>{"https://www.w3.org/ns/did/v1"};
  doc.ID = "did:web:a.example";
  doc.VerificationMethod =
      std::vector<VerificationMethod>{{"did:web:a.example#<k>&", "Ed25519VerificationKey2020",
                                       "did:web:a.example", "z6Mk", "", ""}};
  // Present but empty, so it is written as []. Authentication is never set and comes out as null,
  // which puts both spellings in one expected text.
  doc.AssertionMethod = std::vector<std::string>{};
  doc.KeyAgreement = std::vector<std::string>{"did:web:a.example#x"};
  doc.Service = std::vector<Service>{};                // empty: left out
  doc.KeyHistory = std::vector<VerificationMethod>{};  // empty: left out
  EXPECT_EQ(EncodeDIDDocument(doc),
            R"({"@context":["https://www.w3.org/ns/did/v1"],"id":"did:web:a.example",)"
            R"("verificationMethod":[{"id":"did:web:a.example#\u003ck\u003e\u0026",)"
            R"("type":"Ed25519VerificationKey2020","controller":"did:web:a.example",)"
            R"("publicKeyMultibase":"z6Mk"}],"authentication":null,"assertionMethod":[],)"
            R"("keyAgreement":["did:web:a.example#x"]})");

  // A default document still yields the six fixed members: five nulls and an empty id.
  EXPECT_EQ(EncodeDIDDocument(DIDDocument{}),
            R"({"@context":null,"id":"","verificationMethod":null,"authentication":null,)"
            R"("assertionMethod":null,"keyAgreement":null})");
}

TEST(DocumentTest, WritesEveryMember) {
  // All seven members are set, the JWK last, so that the optional ones are seen in their written
  // order: created, deactivated, publicKeyJwk.
  const VerificationMethod vm{"did:web:a.example#k",
                              "Ed25519VerificationKey2020",
                              "did:web:a.example",
                              "z6Mk",
                              "2024-01-01T00:00:00Z",
                              "2025-01-01T00:00:00Z",
                              PublicKeyJWK{"OKP", "Ed25519", "abc"}};
  DIDDocument doc;
  doc.Context = std::vector<std::string>{"c1", "c2"};
  doc.ID = "did:web:a.example";
  // The default-constructed second method shows which members are unconditional: id, type,
  // controller and publicKeyMultibase are written as "", while the dates and the JWK vanish.
  doc.VerificationMethod = std::vector<VerificationMethod>{vm, VerificationMethod{}};
  doc.Authentication = std::vector<std::string>{"#k"};
  doc.AssertionMethod = std::vector<std::string>{"#k"};
  doc.KeyAgreement = std::vector<std::string>{"#x"};
  // The same pairing for services: the empty one keeps id, type and serviceEndpoint but loses
  // apiUrl.
  doc.Service =
      std::vector<Service>{{"#s", "LinkedDomains", "https://a.example", "https://api"}, Service{}};
  doc.DNSSecAnchor = DNSSecAnchor{1, 13, 2, "ab"};
  doc.KeyHistory = std::vector<VerificationMethod>{vm};
  EXPECT_EQ(EncodeDIDDocument(doc),
            R"({"@context":["c1","c2"],"id":"did:web:a.example",)"
            R"("verificationMethod":[{"id":"did:web:a.example#k",)"
            R"("type":"Ed25519VerificationKey2020","controller":"did:web:a.example",)"
            R"("publicKeyMultibase":"z6Mk","created":"2024-01-01T00:00:00Z",)"
            R"("deactivated":"2025-01-01T00:00:00Z","publicKeyJwk":{"kty":"OKP","crv":"Ed25519",)"
            R"("x":"abc"}},{"id":"","type":"","controller":"","publicKeyMultibase":""}],)"
            R"("authentication":["#k"],"assertionMethod":["#k"],"keyAgreement":["#x"],)"
            R"("service":[{"id":"#s","type":"LinkedDomains","serviceEndpoint":"https://a.example",)"
            R"("apiUrl":"https://api"},{"id":"","type":"","serviceEndpoint":""}],)"
            R"("dnsSecAnchor":{"keyTag":1,"algorithm":13,"digestType":2,"digest":"ab"},)"
            R"("keyHistory":[{"id":"did:web:a.example#k","type":"Ed25519VerificationKey2020",)"
            R"("controller":"did:web:a.example","publicKeyMultibase":"z6Mk",)"
            R"("created":"2024-01-01T00:00:00Z","deactivated":"2025-01-01T00:00:00Z",)"
            R"("publicKeyJwk":{"kty":"OKP","crv":"Ed25519","x":"abc"}}]})");
  // Presence decides here, not content: an anchor whose numbers are all 0 and whose digest is
  // empty is still written in full, unlike an empty service or keyHistory list.
  doc.DNSSecAnchor = DNSSecAnchor{};
  doc.Service.reset();
  // Only the tail is compared, from the first "keyAgreement" on. The search finds the name without
  // its opening quote, hence the expected text starting at the letter k. With the service list
  // reset, dnsSecAnchor follows keyAgreement directly.
  EXPECT_EQ(EncodeDIDDocument(doc).substr(EncodeDIDDocument(doc).find("keyAgreement")),
            R"(keyAgreement":["#x"],"dnsSecAnchor":{"keyTag":0,"algorithm":0,"digestType":0,)"
            R"("digest":""},"keyHistory":[{"id":"did:web:a.example#k",)"
            R"("type":"Ed25519VerificationKey2020","controller":"did:web:a.example",)"
            R"("publicKeyMultibase":"z6Mk","created":"2024-01-01T00:00:00Z",)"
            R"("deactivated":"2025-01-01T00:00:00Z","publicKeyJwk":{"kty":"OKP","crv":"Ed25519",)"
            R"("x":"abc"}}]})");
}

// The check is a fixed point on text: decode, encode, decode and encode again must give the same
// bytes. A member that the encoder wrote but the decoder could not read back would be lost in the
// second pass and show as a difference.
TEST(DocumentTest, WrittenFormReadsBackToTheSameRecord) {
  auto doc = ParseDIDDocument(kFull);
  ASSERT_TRUE(doc);
  const std::string once = EncodeDIDDocument(*doc);
  // This fragment spans the end of the fixed members' successors, so it pins both the values and
  // the order service, dnsSecAnchor, keyHistory.
  EXPECT_NE(
      once.find(R"("service":[{"id":"#api","type":"TimestampService",)"
                R"("serviceEndpoint":"https://tsa.sealwick.example/ts",)"
                R"("apiUrl":"https://api.sealwick.example"}],)"
                R"("dnsSecAnchor":{"keyTag":2371,"algorithm":13,"digestType":2,)"
                R"("digest":"A1B2"},"keyHistory":[{"id":"did:web:tsa.sealwick.example#key-1")"),
      std::string::npos)
      << once;
  // The word occurs in kFull only as the name of the unknown member, so its absence shows that
  // unknown members are not carried into the written form.
  EXPECT_EQ(once.find("extra"), std::string::npos);
  auto again = ParseDIDDocument(once);
  ASSERT_TRUE(again) << again.error()->Error();
  EXPECT_EQ(EncodeDIDDocument(*again), once);
}

// A publicKeyJwk is read for its OKP members; a JWK of any other shape
// leaves the document as readable as it was before JWKs were read at all.
TEST(DocumentTest, PublicKeyJwk) {
  // Four methods, from well formed to none: #a has an upper-case "CRV" and a surplus "kid", #b has
  // members of the wrong type, #c has a string where the object belongs, and #d has no JWK.
  auto doc = ParseDIDDocument(
      R"({"verificationMethod":[)"
      R"({"id":"#a","type":"JsonWebKey2020","publicKeyJwk":{"kty":"OKP","CRV":"X25519","x":"AAAA","kid":"a"}},)"
      R"({"id":"#b","publicKeyJwk":{"kty":"EC","crv":["P-256"],"x":5,"y":"zz"}},)"
      R"({"id":"#c","publicKeyJwk":"not an object"},)"
      R"({"id":"#d"}]})");
  ASSERT_TRUE(doc) << doc.error()->Error();
  const auto& vms = *doc->VerificationMethod;
  ASSERT_EQ(vms.size(), 4u);
  ASSERT_TRUE(vms[0].PublicKeyJwk);
  EXPECT_EQ(vms[0].PublicKeyJwk->Kty, "OKP");
  EXPECT_EQ(vms[0].PublicKeyJwk->Crv, "X25519");
  EXPECT_EQ(vms[0].PublicKeyJwk->X, "AAAA");
  // Wrong types inside a JWK are tolerated, unlike elsewhere in the document: the array under crv
  // and the number under x read as empty strings, and the JWK stays present with its kty.
  ASSERT_TRUE(vms[1].PublicKeyJwk);
  EXPECT_EQ(vms[1].PublicKeyJwk->Kty, "EC");
  EXPECT_EQ(vms[1].PublicKeyJwk->Crv, "");
  EXPECT_EQ(vms[1].PublicKeyJwk->X, "");
  // A JWK that is not an object counts as absent, so #c ends up in the same state as #d and does
  // not fail the parse.
  EXPECT_FALSE(vms[2].PublicKeyJwk);
  EXPECT_FALSE(vms[3].PublicKeyJwk);

  // Snapshots keep the JWK; a method without one is written as before.
  const std::string once = EncodeDIDDocument(*doc);
  // The surplus "kid" of #a is gone and "CRV" is written in its lower-case spelling.
  EXPECT_NE(
      once.find(
          R"("publicKeyMultibase":"","publicKeyJwk":{"kty":"OKP","crv":"X25519","x":"AAAA"}})"),
      std::string::npos)
      << once;
  EXPECT_NE(once.find(R"({"id":"#d","type":"","controller":"","publicKeyMultibase":""})"),
            std::string::npos)
      << once;
  // The second pass takes in #b and #c as well, so what was lost on first reading does not shift
  // again later.
  auto again = ParseDIDDocument(once);
  ASSERT_TRUE(again);
  EXPECT_EQ(EncodeDIDDocument(*again), once);
}

// The last hash counts, so "did:web:a.example#x#y" gives "y", not "x#y". An id without a hash and
// one that ends in a hash both give an empty string; a caller cannot tell the two apart from the
// result.
TEST(FragmentTest, IsTheTextAfterTheLastHash) {
  const std::pair<std::string, std::string> cases[] = {
      {"did:web:a.example#key-1", "key-1"},
      {"#key-1", "key-1"},
      {"did:web:a.example#x#y", "y"},
      {"did:web:a.example#", ""},
      {"did:web:a.example", ""},
      {"", ""},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(Fragment(id), want) << id;
}

}  // namespace
}  // namespace sealwick::didcore
