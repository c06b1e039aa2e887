// SPDX-License-Identifier: Apache-2.0
// Whom and which keys a verification trusts, one case a row: the pinned
// signers, the relationship each proof's key must be listed under, a
// retired key judged by the trusted tokens alone, and the signer's own
// `created` held to trusted time. Each row serves its own signer document.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "encoding/multibase.h"
#include "testkit/authority.h"
#include "testkit/files.h"
#include "testkit/tls_server.h"
#include "timestamp/timestamp.h"
#include "verifier/verifier.h"
#include "vrfy/document.h"

namespace sealwick::verifier {
namespace {

using njson = nlohmann::json;
using testkit::TestAuthority;
using testkit::TLSServer;

// Runs whole verifications against a local TLS server that publishes the signer's and the
// authority's DID documents. For a table row, the test builds the signer's document, applies the
// row's change, serves it, signs a sidecar, adds tokens over its manifest proof and compares one
// deciding check with the row. The order matters: a document is served as finished text, and a
// token needs the proof value that signing produces. The last test sends a list of files through
// VerifyAll and counts the fetches.
constexpr char kHash[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The expected texts in kRows repeat this time literally, so a change here has to be made there
// too.
constexpr char kRetiredDeactivated[] = "2025-06-01T00:00:00Z";

// What a row changes, on a signer document listing "key-1" (current,
// referenced by both relationships) and "key-0" (retired 2025-06-01).
struct Row {
  // Rows use designated initializers, which must follow the order of these members; a new member
  // belongs where the rows can name it in order.
  const char* name;
  // The default does nothing rather than being empty, because the test calls it for every row and
  // calling an empty std::function throws.
  std::function<void(njson& doc)> document = [](njson&) {};
  // Any name other than "key-1" makes the test sign with the retired private key.
  const char* key = "key-1";                     // the signer's key that signs
  const char* created = "2025-03-01T00:00:00Z";  // the sidecar's created
  std::vector<const char*> tokens = {};          // times of the authority's tokens
  // An entry starting with "#" is a key of the signer and gets its DID in front; other text is
  // used as it stands.
  std::vector<std::string> pins = {};            // "" stands for the signer's DID
  bool authorityAsserts = true;                  // the authority's assertionMethod lists its key
  // The check that decides, its outcome and a part of its text.
  const char* check;
  // Also decides the expected overall result: kFailed means not verified, while kOK and kAbsent
  // both leave the report verified.
  Outcome outcome;
  const char* text;
  // Compared only in rows whose outcome is kFailed.
  size_t failures = 1;  // a retired key fails both its proofs
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// One verification method entry as a DID document lists it. Its created time lies before the
// default created of the sidecars, so a current key is already in use when it signs; the caller
// overwrites the time for the retired key.
njson method(const std::string& did, const std::string& fragment,
             const crypto::Ed25519PrivateKey& key) {
  const auto pub = key.Public();
  return {{"id", did + "#" + fragment},
          {"type", "Ed25519VerificationKey2020"},
          {"controller", did},
          {"publicKeyMultibase",
           encoding::MultibaseEncode(std::vector<uint8_t>(pub.begin(), pub.end()))},
          {"created", "2025-01-01T00:00:00Z"}};
}

// Times decide the later rows. Key-0 is valid from 2024-01-01 to 2025-06-01, so a token of
// 2025-03-01 proves it signed in time, while one of 2026-12-18 does not and both proofs fail. In
// CreatedWithinTheDrift, created is 00:01:00 and the token 00:00:10; the 50 seconds between them
// stay under the one minute allowed. PinnedWithKey shows that one matching pin in the list is
// enough.
const Row kRows[] = {
    {.name = "NotPinned",
     .check = "signer",
     .outcome = Outcome::kAbsent,
     .text = " (not pinned: pin with --signer or trustedSigners)"},
    {.name = "Pinned",
     .pins = {""},
     .check = "signer",
     .outcome = Outcome::kOK,
     .text = " (pinned by --signer)"},
    {.name = "PinnedWithKey",
     .pins = {"did:web:other.example", "#key-1"},
     .check = "signer",
     .outcome = Outcome::kOK,
     .text = " (pinned by --signer)"},
    {.name = "OutsideTheList",
     .pins = {"did:web:other.example"},
     .check = "signer",
     .outcome = Outcome::kFailed,
     .text = " is not trusted"},
    {.name = "PinnedToAnotherKey",
     .pins = {"#key-9"},
     .check = "signer",
     .outcome = Outcome::kFailed,
     .text = " is not trusted with key #key-1"},
    {.name = "NoAssertionMethod",
     .document = [](njson& d) { d.erase("assertionMethod"); },
     .check = "payloadProof",
     .outcome = Outcome::kFailed,
     .text = "payload proof: key #key-1 is not referenced by the signer's assertionMethod"},
    {.name = "NoAuthentication",
     .document = [](njson& d) { d["authentication"] = njson::array(); },
     .check = "manifestProof",
     .outcome = Outcome::kFailed,
     .text = "manifest proof: key #key-1 is not referenced by the signer's authentication"},
    {.name = "ReferencedByAnotherDID",
     .document =
         [](njson& d) { d["assertionMethod"] = njson::array({"did:web:other.example#key-1"}); },
     .check = "payloadProof",
     .outcome = Outcome::kFailed,
     .text = "not referenced by the signer's assertionMethod"},
    {.name = "RelativeAndBareReferences",
     .document =
         [](njson& d) {
           // Both short forms must resolve against the document's own DID. The row names the
           // manifest proof, which depends on authentication, but the payload proof is covered as
           // well: were "#key-1" not accepted here, the report would not be verified.
           d["assertionMethod"] = njson::array({"#key-1"});
           d["authentication"] = njson::array({"key-1"});
         },
     .check = "manifestProof",
     .outcome = Outcome::kOK,
     .text = "manifest proof: Ed25519, #key-1"},
    {.name = "AuthorityKeyNotAsserted",
     .tokens = {"2025-03-01T00:00:10Z"},
     .authorityAsserts = false,
     .check = "timestamp",
     .outcome = Outcome::kFailed,
     .text = "key #tsa-2025 is not referenced by the authority's assertionMethod"},
    {.name = "RetiredKeyTokenInsideItsWindow",
     .key = "key-0",
     .tokens = {"2025-03-01T00:00:10Z"},
     .check = "payloadProof",
     .outcome = Outcome::kOK,
     .text = "payload proof: Ed25519, #key-0"},
    {.name = "RetiredKeyTokenAfterItsWindow",
     .key = "key-0",
     .tokens = {"2026-12-18T10:00:00Z"},
     .check = "payloadProof",
     .outcome = Outcome::kFailed,
     .text = "payload proof: key #key-0 was retired at 2025-06-01T00:00:00Z and no trusted "
             "timestamp shows the document was signed before",
     .failures = 2},
    {.name = "RetiredKeyNoToken",
     .key = "key-0",
     .check = "manifestProof",
     .outcome = Outcome::kFailed,
     .text = "key #key-0 was retired at 2025-06-01T00:00:00Z",
     .failures = 2},
    {.name = "CurrentKeyDeactivatedNoToken",
     .document =
         [](njson& d) { d["verificationMethod"][0]["deactivated"] = "2025-06-01T00:00:00Z"; },
     .check = "payloadProof",
     .outcome = Outcome::kFailed,
     .text = "key #key-1 was retired at 2025-06-01T00:00:00Z",
     .failures = 2},
    {.name = "CurrentKeyDeactivatedTokenBefore",
     .document =
         [](njson& d) { d["verificationMethod"][0]["deactivated"] = "2025-06-01T00:00:00Z"; },
     .tokens = {"2025-03-01T00:00:10Z"},
     .check = "payloadProof",
     .outcome = Outcome::kOK,
     .text = "payload proof: Ed25519, #key-1"},
    {.name = "CreatedLaterThanTheToken",
     .created = "2099-01-01T00:00:00Z",
     .tokens = {"2025-03-01T00:00:10Z"},
     .check = "created",
     .outcome = Outcome::kFailed,
     .text = "created: 2099-01-01T00:00:00Z is later than the earliest trusted timestamp, "
             "2025-03-01T00:00:10Z, by more than 1m0s"},
    {.name = "CreatedWithinTheDrift",
     .created = "2025-03-01T00:01:00Z",
     .tokens = {"2025-03-01T00:00:10Z"},
     .check = "payloadProof",
     .outcome = Outcome::kOK,
     .text = "payload proof: Ed25519, #key-1"},
    {.name = "CreatedNotATime",
     .created = "not a time at all",
     .check = "created",
     .outcome = Outcome::kFailed,
     .text = "created: \"not a time at all\" is not a time"},
};

// The key pairs are made once and shared by the rows. The server and the home directory are new
// for each row, so request counts start at zero and no cached document carries over from another
// row.
class TrustTest : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    // The signer and the authority get separate pairs, so a signature by one cannot pass as the
    // other's. The suite owns both objects until TearDownTestSuite.
    signerKeys_ = new testkit::AuthorityKeys(testkit::AuthorityKeys::Generate().value());
    authorityKeys_ = new testkit::AuthorityKeys(testkit::AuthorityKeys::Generate().value());
  }
  static void TearDownTestSuite() {
    delete signerKeys_;
    delete authorityKeys_;
  }

  TLSServer srv_;
  testkit::TempDir home_;
  static testkit::AuthorityKeys* signerKeys_;
  static testkit::AuthorityKeys* authorityKeys_;
};

testkit::AuthorityKeys* TrustTest::signerKeys_ = nullptr;
testkit::AuthorityKeys* TrustTest::authorityKeys_ = nullptr;

TEST_P(TrustTest, Decides) {
  const Row& row = GetParam();
  // The DID is needed before anything is served, because the document contains it in its id and
  // key references.
  const std::string did = srv_.DID(":signer");
  njson doc = {{"@context", njson::array({"https://www.w3.org/ns/did/v1"})},
               {"id", did},
               {"verificationMethod", njson::array({method(did, "key-1", signerKeys_->Current)})},
               {"authentication", njson::array({did + "#key-1"})},
               {"assertionMethod", njson::array({did + "#key-1"})}};
  // The retired key stands in keyHistory and under neither relationship.
  // RetiredKeyTokenInsideItsWindow still expects a verified report, so a key from the history is
  // judged by its time window and not by those lists.
  njson old = method(did, "key-0", signerKeys_->Retired);
  old["created"] = "2024-01-01T00:00:00Z";
  old["deactivated"] = kRetiredDeactivated;
  doc["keyHistory"] = njson::array({old});
  // Has to run before dump(), which fixes the text the server hands out.
  row.document(doc);
  srv_.ServeDID(":signer", doc.dump());

  const std::string tsa = srv_.DID(":tsa");
  njson authority = njson::parse(TestAuthority::Document(tsa, *authorityKeys_));
  // Emptying the list leaves the key in the document, so the row tests the missing reference and
  // not a missing key.
  if (!row.authorityAsserts) authority["assertionMethod"] = njson::array();
  srv_.ServeDID(":tsa", authority.dump());

  vrfy::CreateParams p;
  p.DID = did;
  p.KeyID = row.key;
  // The field is a char pointer; without the std::string the comparison would be between
  // addresses.
  p.PrivateKey = std::string(row.key) == "key-1" ? signerKeys_->Current : signerKeys_->Retired;
  // The hash and the size of 4 match the Digest passed to VerifyText below, so the file itself
  // never causes a row to fail.
  p.DocumentHash = kHash;
  p.FileName = "report.txt";
  p.FileSize = 4;
  p.MimeType = "text/plain";
  p.Timestamp = row.created;
  // Signing must accept the row's created as it is, even "not a time at all", so that it is the
  // verifier that has to reject it.
  auto d = vrfy::Create(p);
  ASSERT_TRUE(d) << errors::Text(d.error());
  // The imprint is taken from the manifest proof's value, which exists only after Create.
  // Appending tokens afterwards leaves the two signed proofs as they were.
  for (const char* time : row.tokens) {
    auto t = njson::parse(
        TestAuthority::Token(tsa, TestAuthority::kCurrentFragment, authorityKeys_->Current,
                             timestamp::ImprintOf(d->ManifestProof.ProofValue).value(),
                             "bm9uY2Utbm9uY2Utbm9uYw==", time));
    auto token = ::sealwick::json::Decode<vrfy::TimestampProof>(t.dump());
    ASSERT_TRUE(token);
    d->TimestampProofs.push_back(*token);
  }

  PolicyOptions options;
  // With the signer's DID as did, "" becomes did, "#key-1" becomes did#key-1, and
  // "did:web:other.example" stays unchanged.
  for (const std::string& pin : row.pins)
    options.Signers.push_back(pin.empty() || pin.starts_with('#') ? did + pin : pin);
  Policy policy = PolicyOf(nullptr, options);
  // The authority's DID comes from the running server, so it is set here. Rows without tokens
  // still expect a verified report unless their own check fails.
  policy.Trusted = {tsa};
  const Verifier v(cache::Cache::InHome(home_.path().string(), cache::kDefaultMaxAge),
                   TLSServer::Roots(), policy);
  const Report r =
      v.VerifyText("report.txt", "report.txt.vrfy", vrfy::Encode(*d), Digest{kHash, 4});

  const Check* decisive = nullptr;
  // Several checks may share a name, such as one per token. The first match is taken, but a failed
  // one replaces it, so a failure cannot hide behind an earlier success. The pointer refers into
  // r.Checks and is valid as long as r is.
  for (const Check& c : r.Checks)
    if (c.Name == row.check && (decisive == nullptr || c.Result == Outcome::kFailed)) decisive = &c;
  ASSERT_NE(decisive, nullptr) << FormatText(r);
  EXPECT_EQ(decisive->Result, row.outcome) << FormatText(r);
  EXPECT_NE(decisive->Text.find(row.text), std::string::npos) << FormatText(r);
  // The deciding check is the only one that can fail.
  EXPECT_EQ(r.Verified(), row.outcome != Outcome::kFailed) << FormatText(r);
  if (row.outcome == Outcome::kFailed) {
    EXPECT_EQ(r.Failures(), row.failures) << FormatText(r);
  }
  // True just for the rows Pinned and PinnedWithKey; a verified report without pins must not claim
  // a pinned signer.
  EXPECT_EQ(r.Pinned,
            !row.pins.empty() && row.outcome == Outcome::kOK && row.check == std::string("signer"));
  // An untrusted signer's host never learns of the check.
  if (row.check == std::string("signer") && row.outcome == Outcome::kFailed) {
    // The DID and key id in the sidecar are enough to compare with the pins, so the refusal has to
    // come before the signer's document is requested.
    EXPECT_EQ(srv_.RequestCount(TLSServer::DIDPath(":signer")), 0u);
  }
  const std::string line = FormatJSON(r);
  EXPECT_NE(line.find(r.Pinned ? "\"pinned\":true" : "\"pinned\":false"), std::string::npos)
      << line;
}

INSTANTIATE_TEST_SUITE_P(Rows, TrustTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Many files of one signer, verified in flight: the signer's and the
// authority's documents are each fetched once, and the reports come back in
// list order.
TEST(VerifyAllTest, OneFetchPerDocumentAndReportsInOrder) {
  TLSServer srv;
  testkit::TempDir home;
  auto keys = testkit::AuthorityKeys::Generate().value();
  const std::string did = srv.DID(":signer");
  njson doc = {{"@context", njson::array({"https://www.w3.org/ns/did/v1"})},
               {"id", did},
               {"verificationMethod", njson::array({method(did, "key-1", keys.Current)})},
               {"authentication", njson::array({"#key-1"})},
               {"assertionMethod", njson::array({"#key-1"})}};
  srv.ServeDID(":signer", doc.dump());
  const std::string tsa = srv.ServeDID(":tsa", TestAuthority::Document(srv.DID(":tsa"), keys));

  std::vector<Target> targets;
  // Each file gets its own content, sidecar and token, while the two DIDs stay the same; that
  // makes the fetch counts at the end meaningful.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    const std::string content = "file " + std::to_string(i) + "\n";
    testkit::WriteFile(home.path() / name, content);
    vrfy::CreateParams p;
    p.DID = did;
    p.KeyID = "key-1";
    p.PrivateKey = keys.Current;
    // Hash and size come from the content just written, so a file verifies unless its sidecar is
    // altered below.
    p.DocumentHash = timestamp::ImprintOf(content).value();
    p.FileName = name;
    p.FileSize = static_cast<int64_t>(content.size());
    p.MimeType = "text/plain";
    p.Timestamp = "2025-03-01T00:00:00Z";
    auto d = vrfy::Create(p);
    ASSERT_TRUE(d);
    // Every tenth file is signed for other content and fails.
    if (i % 10 == 3) d->Payload.FileSize += 1;
    auto t =
        njson::parse(TestAuthority::Token(tsa, TestAuthority::kCurrentFragment, keys.Current,
                                          timestamp::ImprintOf(d->ManifestProof.ProofValue).value(),
                                          "bm9uY2Utbm9uY2Utbm9uYw==", "2025-03-01T00:00:05Z"));
    d->TimestampProofs.push_back(::sealwick::json::Decode<vrfy::TimestampProof>(t.dump()).value());
    const std::string file = (home.path() / name).string();
    testkit::WriteFile(file + ".vrfy", vrfy::Encode(*d));
    targets.push_back({file, file + ".vrfy"});
  }
  Policy policy;
  policy.Trusted = {tsa};
  // Every file now needs a token that counts, so the authority's document is required along with
  // the signer's.
  policy.MinAuthorities = 1;
  const Verifier v(cache::Cache::InHome((home.path() / "home").string(), cache::kDefaultMaxAge),
                   TLSServer::Roots(), policy);
  size_t next = 0;
  // The counter ties each report to its place: an index out of order, skipped or repeated breaks
  // the comparison with next, and the total after the call shows that none is missing at the end.
  // The counter has no lock, so the test relies on the callback running one call at a time.
  v.VerifyAll(targets, 8, [&](size_t index, const Report& r) {
    EXPECT_EQ(index, next++);
    EXPECT_EQ(r.File, targets[index].File);
    // Indexes 3, 13 and so on up to 293 fail, 30 of the 300. Their neighbours must still verify,
    // so one failure does not spill over to other reports.
    EXPECT_EQ(r.Verified(), index % 10 != 3) << FormatText(r);
  });
  EXPECT_EQ(next, targets.size());
  // Exactly one, although the files are worked on together: a file that needs a document already
  // being fetched must share that result and not send its own request.
  EXPECT_EQ(srv.RequestCount(TLSServer::DIDPath(":signer")), 1u);
  EXPECT_EQ(srv.RequestCount(TLSServer::DIDPath(":tsa")), 1u);
}

}  // namespace
}  // namespace sealwick::verifier
