// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "crypto/verify.h"
#include "encoding/base64.h"
#include "encryptor/encrypt.h"
#include "mldsa/mldsa.h"
#include "support/process.h"
#include "testkit/keys.h"
#include "verifier/verifier.h"
#include "vrfy/canonical.h"
#include "vrfy/document.h"

namespace sealwick::vrfy {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// A sidecar stored as the signer stores one: staged beside its name, then
// committed.
errors::Status Write(const VrfyDocument& doc, const std::string& path) {
  // The two steps fail with different texts: an error from Stage is passed on unchanged, while one
  // from Commit gets the "failed to write" prefix. FailuresLeaveThePreviousSidecar compares both
  // texts in full.
  const fileio::DirAndName at = fileio::SplitDir(path);
  auto out = Stage(doc, at.Dir, at.Name);
  if (!out) return errors::Fail(out.error());
  if (auto st = out->Commit(); !st)
    return errors::Fail(errors::Wrap(st.error(), "failed to write .vrfy JSON"));
  return {};
}

// The view does not own its bytes, so the string must outlive each use of the span.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// One signing identity for every test: a fixed Ed25519 key and an ML-DSA-44
// key pair from a fixed seed.
struct Keys {
  std::array<uint8_t, 64> ed{};
  mldsa::KeyPair pq;
  Keys() {
    std::array<uint8_t, 32> seed{};
    // The seed runs from 0xA0 to 0xBF, and both key pairs are derived from it, so signatures and
    // sizes do not depend on a random source.
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0xA0 + i);
    ed = testkit::Ed25519KeyFromSeed(seed);
    pq = mldsa::KeyGenFromSeed(seed);
  }
  // The 64-byte key holds the seed in its first half and the public key in its last 32 bytes.
  std::span<const uint8_t> edPublic() const { return std::span(ed).subspan(32); }
};

// The keys are built on the first call and then shared by the tests in this process. They are
// const, so no test can alter them for another; a test that needs a damaged key makes its own
// copy.
const Keys& keys() {
  static const Keys k;
  return k;
}

// The smallest set of parameters the tests sign with. The post-quantum fields and the optional
// text fields stay unset, so a document made from it is version 2.0, and each test adds just what
// it is about. The timestamp is fixed so that the Created members can be compared with it.
CreateParams baseParams() {
  CreateParams p;
  p.DID = "did:web:signer.sealwick.example";
  p.KeyID = "key-1";
  std::copy(keys().ed.begin(), keys().ed.end(), p.PrivateKey.bytes.begin());
  p.DocumentHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  p.FileName = "report.pdf";
  p.FileSize = 0;
  p.MimeType = "application/pdf";
  p.Timestamp = "2024-03-05T08:09:10.000123Z";
  return p;
}

std::string canonical(const auto& v) {
  // A failure is recorded with EXPECT because ASSERT can't be used in a function that returns a
  // value. The caller then goes on with an empty string, and its own comparison usually fails as
  // well.
  auto c = vrfy::CanonicalizeJSON(v);
  EXPECT_TRUE(c) << errors::Text(c.error());
  return c ? *c : std::string();
}

// The checks a verifier makes on a document's signatures.
void expectProofsVerify(const VrfyDocument& doc, bool withPQ) {
  // The first proof signs the payload alone. The manifest contains the payload and that first
  // proof, so the manifest signatures bind the payload signature as well; a change to either
  // breaks them. Both texts are rebuilt from the document's fields and not taken from file bytes,
  // which lets the same check serve created and parsed documents.
  std::string payload = canonical(doc.Payload);
  std::string manifest = canonical(ManifestOf(doc));
  EXPECT_TRUE(crypto::VerifyEd25519(bytes(payload), doc.Proof.ProofValue, keys().edPublic()));
  EXPECT_TRUE(
      crypto::VerifyEd25519(bytes(manifest), doc.ManifestProof.ProofValue, keys().edPublic()));
  // This must be an ASSERT, since the code below dereferences the optional when withPQ is set. It
  // leaves just this helper, and the calling test carries on.
  ASSERT_EQ(doc.PQManifestProof.has_value(), withPQ);
  if (withPQ) {
    auto sig = encoding::Base64Decode(doc.PQManifestProof->ProofValue);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(mldsa::Verify(keys().pq.publicKey, bytes(manifest), *sig));
  }
}

TEST(CreateTest, Ed25519OnlyIsVersionTwo) {
  auto doc = Create(baseParams());
  ASSERT_TRUE(doc) << errors::Text(doc.error());
  EXPECT_EQ(doc->Version, "2.0");
  EXPECT_EQ(doc->Type, "VerifiableDocumentSignature");
  // Create leaves the notice empty; the default text is filled in when the document is encoded for
  // its file.
  EXPECT_TRUE(doc->Notice.empty());
  EXPECT_TRUE(doc->TimestampProofs.empty());
  const Proof& p = doc->Proof;
  EXPECT_EQ(p.Type, "Ed25519Signature2020");
  EXPECT_EQ(p.Created, "2024-03-05T08:09:10.000123Z");
  EXPECT_EQ(p.VerificationMethod, "did:web:signer.sealwick.example#key-1");
  EXPECT_EQ(p.ProofPurpose, "assertionMethod");
  EXPECT_EQ(p.ProofValue.size(), 88u);
  // The two proofs share a key and a verification method, so the purpose is what tells them apart:
  // "assertionMethod" for the payload, "authentication" for the manifest.
  EXPECT_EQ(doc->ManifestProof.ProofPurpose, "authentication");
  EXPECT_EQ(doc->ManifestProof.VerificationMethod, p.VerificationMethod);
  expectProofsVerify(*doc, false);
}

TEST(CreateTest, PostQuantumProofCoversTheSameManifest) {
  CreateParams p = baseParams();
  p.PQKeyID = "pq-key-1";
  p.PQPrivateKey = keys().pq.privateKey;
  auto doc = Create(p);
  ASSERT_TRUE(doc) << errors::Text(doc.error());
  EXPECT_EQ(doc->Version, "3.0");
  ASSERT_TRUE(doc->PQManifestProof);
  EXPECT_EQ(doc->PQManifestProof->Type, "MLDSASignature2024");
  EXPECT_EQ(doc->PQManifestProof->VerificationMethod, "did:web:signer.sealwick.example#pq-key-1");
  EXPECT_EQ(doc->PQManifestProof->ProofPurpose, "authentication");
  EXPECT_EQ(doc->PQManifestProof->Created, p.Timestamp);
  // An ML-DSA-44 signature has 2420 bytes. Base64 encodes each started group of 3 as 4 characters,
  // so 807 groups give 3228.
  EXPECT_EQ(doc->PQManifestProof->ProofValue.size(), 3228u);
  expectProofsVerify(*doc, true);
}

// The post-quantum proof needs both the key ID and the private key. With one of them missing,
// Create does not fail; it leaves the proof out and stays at version 2.0.
TEST(CreateTest, HalfAPostQuantumSetupGivesVersionTwo) {
  CreateParams idOnly = baseParams();
  idOnly.PQKeyID = "pq-key-1";
  CreateParams keyOnly = baseParams();
  keyOnly.PQPrivateKey = keys().pq.privateKey;
  for (const CreateParams* p : {&idOnly, &keyOnly}) {
    auto doc = Create(*p);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Version, "2.0");
    EXPECT_FALSE(doc->PQManifestProof);
  }
}

TEST(CreateTest, BadPostQuantumKeyFailsTheDocument) {
  // One byte short of a full secret key. As the key ID is also set, this counts as a complete
  // setup with a bad key, and Create must fail as a whole instead of falling back to a version 2.0
  // document.
  std::vector<uint8_t> shortKey(keys().pq.privateKey.begin(), keys().pq.privateKey.end() - 1);
  CreateParams p = baseParams();
  p.PQKeyID = "pq-key-1";
  p.PQPrivateKey = shortKey;
  auto doc = Create(p);
  ASSERT_FALSE(doc);
  EXPECT_TRUE(errors::Text(doc.error())
                  .starts_with("failed to create PQ manifest proof: failed to unmarshal ML-DSA-44 "
                               "secret key: "))
      << errors::Text(doc.error());
}

TEST(CanonicalTest, RecordKeyOrders) {
  // The initializers go by position, so reordering the members of these structs changes what this
  // test builds. The file size is above 4294967295, which shows that it is kept in more than 32
  // bits and written as a plain integer without an exponent.
  Payload full{"did:x", "00", "SHA-256", "t",    "f",  5'000'000'000, "text/plain",
               "r",     "l",  "s@x",     "subj", "to", "cc",          "bcc"};
  EXPECT_EQ(canonical(full),
            R"({"bccRecipients":"bcc","ccRecipients":"cc","did":"did:x","documentHash":"00",)"
            R"("fileName":"f","fileSize":5000000000,"hashAlgorithm":"SHA-256","location":"l",)"
            R"("mimeType":"text/plain","reason":"r","sourceEmail":"s@x","subject":"subj",)"
            R"("timestamp":"t","toRecipients":"to"})");
  Proof proof{"T", "C", "V", "P", "X"};
  EXPECT_EQ(
      canonical(proof),
      R"({"created":"C","proofPurpose":"P","proofValue":"X","type":"T","verificationMethod":"V"})");
  // An empty payload shows two things: the nested object is sorted like the outer one, and
  // required members such as "did" are written even when they are empty.
  Manifest m{"2.0", "VerifiableDocumentSignature", "did:x", Payload(), proof};
  std::string c = canonical(m);
  EXPECT_TRUE(c.starts_with(R"({"did":"did:x","payload":{"did":"","documentHash":"",)")) << c;
  EXPECT_TRUE(c.ends_with(R"(},"type":"VerifiableDocumentSignature","version":"2.0"})")) << c;
  TimestampProof ts{"SealwickTimestamp2026", "t", "n", "m", "SHA-256", "v", "p", "x"};
  EXPECT_EQ(
      canonical(ts),
      R"({"hashAlgorithm":"SHA-256","messageImprint":"m","nonce":"n","proofPurpose":"p",)"
      R"("proofValue":"x","time":"t","type":"SealwickTimestamp2026","verificationMethod":"v"})");
}

TEST(CanonicalTest, EmptyOptionalsAreAbsent) {
  Payload a;
  a.DID = "did:x";
  a.MimeType = "text/plain";
  std::string c = canonical(a);
  // Leaving out an empty optional is part of the signed form: writing it as "" would change the
  // canonical bytes and so the signature. A size of 0 is a real value and stays in.
  for (const char* key : {"reason", "location", "sourceEmail", "subject", "toRecipients",
                          "ccRecipients", "bccRecipients"}) {
    EXPECT_EQ(c.find(key), std::string::npos) << key;
  }
  EXPECT_NE(c.find(R"("fileSize":0)"), std::string::npos);
}

// GoogleTest makes a new fixture object for each test, so each starts with its own temporary
// directory and can check the complete list of entries in it.
class WriteTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name = "report.pdf.vrfy") { return (dir_ / name).string(); }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir_;
};

TEST_F(WriteTest, LayoutAndRoundTrip) {
  CreateParams p = baseParams();
  p.Reason = "Release <v2> & more";
  p.Subject = "Quarterly \"numbers\"\ttab";
  auto doc = Create(p);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(Write(*doc, path()));
  std::string text = ReadFile(path());

  // The expectations below pin the file's own form: two-space indentation, members in declaration
  // order and one newline at the end. This differs from the canonical form that is signed, which
  // is compact and sorted.
  std::string rule(73, '=');
  EXPECT_TRUE(text.starts_with("{\n  \"_notice\": [\n    \"" + rule + "\",\n    \" \",\n")) << text;
  EXPECT_TRUE(text.ends_with("\n}\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
  EXPECT_NE(text.find("\n  ],\n  \"version\": \"2.0\",\n  \"type\": "), std::string::npos);
  EXPECT_NE(text.find("\n  \"payload\": {\n    \"did\": "), std::string::npos);
  // The file keeps <, > and & as they are, while quotes and tabs inside a string are escaped.
  EXPECT_NE(text.find("\"reason\": \"Release <v2> & more\""), std::string::npos);
  EXPECT_NE(text.find(R"("subject": "Quarterly \"numbers\"\ttab")"), std::string::npos);
  EXPECT_EQ(text.find("bccRecipients"), std::string::npos);
  // These searches run over the whole text, notice included, so a default notice that used the
  // word "location" would fail here too.
  EXPECT_EQ(text.find("location"), std::string::npos);
  EXPECT_EQ(text.find("timestampProofs"), std::string::npos);
  EXPECT_EQ(text.find("pqManifestProof"), std::string::npos);

  auto back = Parse(path());
  ASSERT_TRUE(back) << errors::Text(back.error());
  // The document had no notice of its own, so the one read back is the default that was added on
  // the way to the file. Adding it leaves the signatures valid, because neither the payload nor
  // the manifest contains it.
  EXPECT_EQ(back->Notice, defaultNotice());
  EXPECT_EQ(canonical(back->Payload), canonical(doc->Payload));
  expectProofsVerify(*back, false);
  EXPECT_TRUE(doc->Notice.empty()) << "the caller's document is not changed";
}

TEST(NoticeTest, TwentyOneLinesInTheirPlaces) {
  const auto& n = defaultNotice();
  ASSERT_EQ(n.size(), 21u);
  std::string rule(73, '=');
  // The index lists in this test cover all 21 lines: 3 rules, 4 empty lines, 2 single spaces, 5
  // checked by their text, and 7 checked for an indent of exactly one space. A line added to the
  // notice shifts the indexes after it.
  for (size_t i : {0, 4, 20}) EXPECT_EQ(n[i], rule) << i;
  for (size_t i : {5, 8, 11, 18}) EXPECT_EQ(n[i], "") << i;
  EXPECT_EQ(n[1], " ");
  EXPECT_EQ(n[3], " ");
  EXPECT_EQ(n[6], " This .vrfy file is a cryptographic proof of authenticity and integrity");
  EXPECT_EQ(n[7], " for the accompanying document.");
  EXPECT_EQ(n[9], " To verify this document, download the Sealwick verification toolkit:");
  EXPECT_TRUE(n[10].starts_with("     https://"));
  EXPECT_EQ(n[19], " This notice is informational and is not covered by the signature.");
  for (size_t i : {2, 12, 13, 14, 15, 16, 17}) {
    EXPECT_TRUE(n[i].size() > 1 && n[i][0] == ' ' && n[i][1] != ' ') << i;
  }
}

TEST_F(WriteTest, OwnNoticeKeptAndTimestampsWritten) {
  auto doc = Create(baseParams());
  ASSERT_TRUE(doc);
  // A notice that is already set replaces the default text completely. This one starts with the
  // comment marker, but inside a JSON string, and the sidecar still has to parse.
  doc->Notice = {"// signed by the build"};
  // Timestamps can be added after signing, since the manifest does not include them.
  doc->TimestampProofs.push_back({"SealwickTimestamp2026", "2024-03-05T08:09:11Z", "n1", "ab",
                                  "SHA-256", "did:web:tsa.sealwick.example#k", "assertionMethod",
                                  "sig"});
  ASSERT_TRUE(Write(*doc, path()));
  std::string text = ReadFile(path());
  EXPECT_TRUE(text.starts_with("{\n  \"_notice\": [\n    \"// signed by the build\"\n  ],\n"));
  EXPECT_NE(
      text.find("  \"timestampProofs\": [\n    {\n      \"type\": \"SealwickTimestamp2026\",\n"),
      std::string::npos)
      << text;
  auto back = Parse(path());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->TimestampProofs.size(), 1u);
  EXPECT_EQ(back->TimestampProofs[0].Nonce, "n1");
}

TEST_F(WriteTest, ReplacesAnExistingFileWhole) {
  // The old content is much longer than a sidecar, so an overwrite in place without truncation
  // would leave a tail of x's. The list of entries shows that the staged file is gone after the
  // commit.
  WriteFile(path(), std::string(100000, 'x'));
  auto doc = Create(baseParams());
  ASSERT_TRUE(doc);
  ASSERT_TRUE(Write(*doc, path()));
  EXPECT_EQ(ReadFile(path()), Encode(*doc));
  EXPECT_EQ(entries(), std::vector<std::string>{"report.pdf.vrfy"});
}

TEST_F(WriteTest, LongestNamesStillWrite) {
  auto doc = Create(baseParams());
  ASSERT_TRUE(doc);
  // The staged file lies in the same directory and is bound by the same limit, so a temporary name
  // made by adding a suffix to this one would be too long.
  const std::string name = std::string(250, 'n') + ".vrfy";  // 255 bytes, the limit
  ASSERT_TRUE(Write(*doc, path(name))) << "the temporary name must fit as well";
  EXPECT_EQ(entries(), std::vector<std::string>{name});
}

TEST_F(WriteTest, InvalidUTF8NameSurvivesTheRoundTrip) {
  CreateParams p = baseParams();
  // A lone 0xE9 byte is not valid UTF-8. The file gets the escape for U+FFFD in its place, and
  // parsing turns that into the bytes EF BF BD.
  p.FileName = "caf\xe9.txt";
  auto doc = Create(p);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(Write(*doc, path()));
  EXPECT_NE(ReadFile(path()).find(R"("fileName": "caf\ufffd.txt")"), std::string::npos);
  auto back = Parse(path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Payload.FileName, "caf\xef\xbf\xbd.txt");
  // The parsed name differs from the one given to Create, so the proofs can hold only if the same
  // replacement was made in the canonical form that was signed.
  expectProofsVerify(*back, false);
}

TEST_F(WriteTest, FailuresLeaveThePreviousSidecar) {
  auto doc = Create(baseParams());
  ASSERT_TRUE(doc);

  // Without the directory there is no place to stage a file, so the text is the one from Stage,
  // without the prefix that Write adds for a failed Commit.
  auto missingDir = Write(*doc, (dir_ / "no-such-dir" / "a.vrfy").string());
  ASSERT_FALSE(missingDir);
  EXPECT_EQ(errors::Text(missingDir.error()),
            "failed to create .vrfy file: No such file or directory");

  // A directory in the sidecar's place can't be replaced.
  fs::create_directory(dir_ / "taken.vrfy");
  auto onDir = Write(*doc, path("taken.vrfy"));
  ASSERT_FALSE(onDir);
  EXPECT_EQ(errors::Text(onDir.error()), "failed to write .vrfy JSON: Is a directory");

  // A disk that fills up part-way: the file-size limit stops the write after
  // 512 bytes, so the sidecar would be cut in the middle of its JSON.
  const std::string good = "{\"previous\": \"sidecar\"}\n";
  WriteFile(path(), good);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process. With the signal ignored, the write returns the error
  // "File too large" instead, which is what the test needs to see.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 512;
  setrlimit(RLIMIT_FSIZE, &small);
  auto full = Write(*doc, path());
  // The limit and the signal handler are restored before the first assertion. A failing ASSERT
  // returns at once and would otherwise leave the 512-byte limit in force for the rest of the
  // process.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(full);
  EXPECT_EQ(errors::Text(full.error()), "failed to write .vrfy JSON: File too large");
  EXPECT_EQ(ReadFile(path()), good);
  // "taken.vrfy" is the directory made above; anything beyond these two names would be a leftover
  // from one of the failed writes.
  EXPECT_EQ(entries(), (std::vector<std::string>{"report.pdf.vrfy", "taken.vrfy"}))
      << "no temporary file is left behind";
}

// Parse takes a path and not a text, so the helper writes the text to a file first. It reuses one
// name, and each call replaces the text of the call before.
class ParseTest : public WriteTest {
 protected:
  errors::Result<VrfyDocument> parseText(const std::string& text) {
    WriteFile(path(), text);
    return Parse(path());
  }
};

// Every member once, in the file's order; the same document without its
// optional members; and the signed manifest.
TEST(EncodeTest, WritesEveryMemberInTheFormatsOrder) {
  VrfyDocument doc;
  doc.Notice = {"n1", "n2"};
  doc.Version = "3.0";
  doc.Type = kDocumentType;
  doc.DID = "did:web:a.example";
  doc.Payload = Payload{"did:web:a.example",
                        "abc",
                        "SHA-256",
                        "2024-01-01T00:00:00.000000Z",
                        "a <&> b.txt",
                        42,
                        "text/plain",
                        "r",
                        "l",
                        "s@a.example",
                        "subj",
                        "to",
                        "cc",
                        "bcc"};
  doc.Proof = Proof{"Ed25519Signature2020", "c", "did:web:a.example#k", "assertionMethod", "p1"};
  doc.ManifestProof = Proof{"Ed25519Signature2020", "c", "#k", "authentication", "p2"};
  doc.PQManifestProof = Proof{"MLDSASignature2024", "c", "#pq", "authentication", "p3"};
  // The second, empty timestamp shows that a timestamp has no optional members: all eight are
  // written even when they are empty.
  doc.TimestampProofs = {
      TimestampProof{"t", "time", "nonce", "imprint", "SHA-256", "#tsa", "assertionMethod", "p4"},
      TimestampProof{}};
  EXPECT_EQ(
      json::Encode(doc, json::kCompactHTML),
      R"({"_notice":["n1","n2"],"version":"3.0","type":"VerifiableDocumentSignature",)"
      R"("did":"did:web:a.example","payload":{"did":"did:web:a.example","documentHash":"abc",)"
      R"("hashAlgorithm":"SHA-256","timestamp":"2024-01-01T00:00:00.000000Z",)"
      R"("fileName":"a \u003c\u0026\u003e b.txt","fileSize":42,"mimeType":"text/plain",)"
      R"("reason":"r","location":"l","sourceEmail":"s@a.example","subject":"subj",)"
      R"("toRecipients":"to","ccRecipients":"cc","bccRecipients":"bcc"},)"
      R"("proof":{"type":"Ed25519Signature2020","created":"c",)"
      R"("verificationMethod":"did:web:a.example#k","proofPurpose":"assertionMethod",)"
      R"("proofValue":"p1"},"manifestProof":{"type":"Ed25519Signature2020","created":"c",)"
      R"("verificationMethod":"#k","proofPurpose":"authentication","proofValue":"p2"},)"
      R"("pqManifestProof":{"type":"MLDSASignature2024","created":"c",)"
      R"("verificationMethod":"#pq","proofPurpose":"authentication","proofValue":"p3"},)"
      R"("timestampProofs":[{"type":"t","time":"time","nonce":"nonce",)"
      R"("messageImprint":"imprint","hashAlgorithm":"SHA-256","verificationMethod":"#tsa",)"
      R"("proofPurpose":"assertionMethod","proofValue":"p4"},{"type":"","time":"","nonce":"",)"
      R"("messageImprint":"","hashAlgorithm":"","verificationMethod":"","proofPurpose":"",)"
      R"("proofValue":""}]})");
  // The manifest holds the version, type, DID, payload and first proof. The notice, the manifest
  // proofs themselves and the timestamps are left out, so they can be set or added without
  // breaking a signature.
  EXPECT_EQ(
      json::Encode(ManifestOf(doc), json::kCompactHTML),
      R"({"version":"3.0","type":"VerifiableDocumentSignature","did":"did:web:a.example",)"
      R"("payload":{"did":"did:web:a.example","documentHash":"abc","hashAlgorithm":"SHA-256",)"
      R"("timestamp":"2024-01-01T00:00:00.000000Z","fileName":"a \u003c\u0026\u003e b.txt",)"
      R"("fileSize":42,"mimeType":"text/plain","reason":"r","location":"l",)"
      R"("sourceEmail":"s@a.example","subject":"subj","toRecipients":"to",)"
      R"("ccRecipients":"cc","bccRecipients":"bcc"},"proof":{"type":"Ed25519Signature2020",)"
      R"("created":"c","verificationMethod":"did:web:a.example#k",)"
      R"("proofPurpose":"assertionMethod","proofValue":"p1"}})");

  // With nothing set, the optional members vanish and the required ones remain with empty values.
  VrfyDocument bare;
  EXPECT_EQ(json::Encode(bare, json::kCompactHTML),
            R"({"version":"","type":"","did":"","payload":{"did":"","documentHash":"",)"
            R"("hashAlgorithm":"","timestamp":"","fileName":"","fileSize":0,"mimeType":""},)"
            R"("proof":{"type":"","created":"","verificationMethod":"","proofPurpose":"",)"
            R"("proofValue":""},"manifestProof":{"type":"","created":"","verificationMethod":"",)"
            R"("proofPurpose":"","proofValue":""}})");
  // The plain JSON encoding above has no notice for the same document, whereas Encode fills in the
  // default. The 30 characters are 2 for the brace line, 15 for the "_notice" line, 5 for the
  // indent and quote, and 8 of the rule.
  EXPECT_EQ(Encode(bare).substr(0, 30), R"({
  "_notice": [
    "========)");
}

TEST_F(ParseTest, CommentsLineEndingsAndLetterCase) {
  auto doc = Create(baseParams());
  ASSERT_TRUE(doc);
  std::string json = Encode(*doc);
  std::string crlf;
  // Newlines inside JSON strings are escaped, so each one found here is layout, and the added
  // carriage returns are mere whitespace to the parser.
  for (char c : json) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string upper = json;
  // Member names match without regard to case. The lengths 9 and 15 count the quotes, so exactly
  // the quoted name is replaced.
  upper.replace(upper.find("\"version\""), 9, "\"VERSION\"");
  upper.replace(upper.find("\"manifestProof\""), 15, "\"MANIFESTPROOF\"");
  // The last text puts an unknown member right after the opening brace and its newline, the first
  // two characters; the parser has to skip it, nested values included.
  for (const std::string& text :
       {"// comment\n  // indented\n\t// tabbed\n" + json, crlf, "//x\r\n" + crlf, upper,
        json.substr(0, 2) + "\"unknown\": {\"a\": [1, 2]},\n" + json.substr(2)}) {
    auto back = parseText(text);
    ASSERT_TRUE(back) << errors::Text(back.error()) << "\n" << text.substr(0, 80);
    EXPECT_EQ(back->Version, "2.0");
    // The proofs still hold for each variant because they cover the parsed values in canonical
    // form, not the layout of the file.
    expectProofsVerify(*back, false);
  }
}

TEST_F(ParseTest, LegacySingleTimestamp) {
  const std::string ts =
      R"({"type":"SealwickTimestamp2026","time":"T1","nonce":"n","messageImprint":"m",)"
      R"("hashAlgorithm":"SHA-256","verificationMethod":"v","proofPurpose":"p","proofValue":"x"})";
  // An older sidecar may carry one timestamp under the singular name, and Parse turns it into a
  // list of one. The other members are missing here, which Parse accepts, leaving any check for
  // completeness to its callers.
  auto legacy = parseText(R"({"version":"2.0","timestampProof":)" + ts + "}");
  ASSERT_TRUE(legacy);
  ASSERT_EQ(legacy->TimestampProofs.size(), 1u);
  EXPECT_EQ(legacy->TimestampProofs[0].Time, "T1");

  std::string ts2 = ts;
  ts2.replace(ts2.find("T1"), 2, "T2");
  // When both names are present, the list wins: the singular one is neither appended to it nor put
  // in its place. The times T1 and T2 show which was kept.
  auto both = parseText(R"({"timestampProofs":[)" + ts2 + R"(],"timestampProof":)" + ts + "}");
  ASSERT_TRUE(both);
  ASSERT_EQ(both->TimestampProofs.size(), 1u);
  EXPECT_EQ(both->TimestampProofs[0].Time, "T2");

  // A singular timestamp of the wrong shape is dropped without an error, even when just one of its
  // members has the wrong type. This is more lenient than for other members: a numeric "version"
  // fails the parse.
  for (const char* odd : {R"({"timestampProof":null})", R"({"timestampProof":"text"})",
                          R"({"timestampProof":[1]})", R"({"timestampProof":{"time":5}})"}) {
    auto got = parseText(odd);
    ASSERT_TRUE(got) << odd;
    EXPECT_TRUE(got->TimestampProofs.empty()) << odd;
  }
}

TEST_F(ParseTest, Errors) {
  // Anything but whitespace after the closing brace is an error, even a second complete object. A
  // file with just a comment fails like an empty one, since no JSON is left once the comment is
  // dropped.
  for (const char* text : {"", "not json", "[]", R"({"version":"2.0"} trailing)",
                           R"({"version":"2.0"}{})", R"({"version":3})", "// only a comment\n"}) {
    auto got = parseText(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(errors::Text(got.error()).starts_with("failed to parse .vrfy JSON: "))
        << text << " -> " << errors::Text(got.error());
  }
  auto ws = parseText("{\"version\":\"2.0\"}\n\r\n\t ");
  EXPECT_TRUE(ws);
  // A file that can't be read gets a different prefix from one that can't be parsed, so a caller's
  // message tells the two apart.
  auto missing = Parse(path("none.vrfy"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::Text(missing.error()), "failed to read .vrfy file: No such file or directory");
}

// A NUL byte once ended the JSON early, so that garbage after one went
// unread: every reader of sidecars (the signer's, the verifier's, the
// encryptor's) refuses it. A comment line holding one is dropped with the
// line by the signer's and the encryptor's readers, as any comment is; the
// verifier accepts a sidecar only when all of it is text.
TEST_F(ParseTest, NulByteIsRefusedByEveryReader) {
  auto doc = Create(baseParams());
  ASSERT_TRUE(doc);
  const std::string json = Encode(*doc);
  // All three readers must first accept the unchanged text, so that the refusals below can be put
  // down to what is added to it.
  ASSERT_TRUE(parseText(json));
  ASSERT_TRUE(verifier::DecodeStrict(json));
  ASSERT_TRUE(encryptor::ReadVrfyJSON(json));
  using namespace std::string_literals;
  // The s suffix keeps the full length of the literal. As a plain C string it would end at the
  // NUL, and nothing would be appended to the valid JSON.
  const std::string after = json + "\0{\"payload\":\"x\", garbage ]]]"s;
  EXPECT_FALSE(parseText(after));
  EXPECT_FALSE(verifier::DecodeStrict(after));
  EXPECT_FALSE(encryptor::ReadVrfyJSON(after));
  for (const std::string& text : {"// signed\0\n"s + json, "  //\0\n"s + json}) {
    EXPECT_TRUE(parseText(text)) << text.substr(0, 20);
    EXPECT_FALSE(verifier::DecodeStrict(text)) << text.substr(0, 20);
    EXPECT_TRUE(encryptor::ReadVrfyJSON(text)) << text.substr(0, 20);
  }
}

}  // namespace
}  // namespace sealwick::vrfy
