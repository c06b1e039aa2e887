// SPDX-License-Identifier: Apache-2.0
#include "signer/signer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "crypto/verify.h"
#include "encoding/base64.h"
#include "signer/batch.h"
#include "signer_fixture.h"
#include "vrfy/canonical.h"

namespace sealwick::signer {
namespace {

namespace fs = std::filesystem;
using test::Home;

// One file through the path every file of a run takes.
errors::Result<SignResult> signFile(const Signer& s, const std::string& path,
                                    const SignOptions& options) {
  const fileio::FileAt file = fileio::FileAt::OfPath(path);
  // The result comes through a callback, so it is held in an optional until SignAll returns.
  std::optional<errors::Result<SignResult>> out;
  // The span covers the single local FileAt, and the callback writes to a local by reference, so
  // both must outlive the call. The dereference below relies on SignAll having reported the file
  // by the time it returns.
  SignAll(s, std::span(&file, 1), options, 1,
          [&](size_t, const errors::Result<SignResult>& r) { out = r; });
  return *out;
}
using test::jsonString;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// The span is a view into the string's storage. A temporary string may be passed only where the
// span is used up within the same full expression.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class SignerTest : public ::testing::Test {
 protected:
  // The home of the fixture, and the built-in MIME table alone.
  NewOptions newOptions() const {
    NewOptions o;
    o.Home = home_.dir.path().string();
    o.MIMETypesFile = "";
    return o;
  }

  // An ASSERT macro can't be used in a function that returns a value, so a failed New is recorded
  // with EXPECT and null is returned. Callers check the pointer before they use it.
  std::unique_ptr<Signer> signer(std::string_view profile = "") {
    auto s = New(profile, newOptions());
    EXPECT_TRUE(s) << errors::Text(s.error());
    return s ? std::move(*s) : nullptr;
  }
  std::string doc(const std::string& name, const std::string& content) {
    std::string p = (docs_ / name).string();
    WriteFile(p, content);
    return p;
  }
  // Directory iteration has no specified order, so the names are sorted to compare with a fixed
  // list. Subdirectories are named but not entered.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(docs_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Keys and config live apart from the documents, so entries() shows just what a test and its
  // signing runs put in docs_. GoogleTest builds a new fixture for each test, so neither directory
  // is shared between tests.
  Home home_;
  TempDir docs_;
};

// An authority that can't be held to a DID stops the run at New, unless the
// run asks no authority (--no-timestamp, or mode "off").
TEST_F(SignerTest, AnAuthorityWithoutADIDFailsNewUnlessNoneIsAsked) {
  // The endpoint has no scheme and the block no "did", so there is neither a configured DID nor
  // one to derive.
  const std::string noDID = R"({"endpoint": "tsa.sealwick.example/timestamp"})";
  home_.writeConfig("\"ed\": " + Home::profile(home_.path("signing.pem")), "ed",
                    R"({"mode": "best-effort", "authorities": [)" + noDID + "]}");
  auto s = New("", newOptions());
  ASSERT_FALSE(s);
  EXPECT_EQ(errors::Text(s.error()),
            "timestamp authority \"tsa.sealwick.example/timestamp\" has no DID: none is "
            "configured and none can be derived from the endpoint");
  // The config on disk is still the one that was just refused; the option alone makes the
  // difference.
  NewOptions noTimestamp = newOptions();
  noTimestamp.NoTimestamp = true;
  EXPECT_TRUE(New("", noTimestamp));

  home_.writeConfig("\"ed\": " + Home::profile(home_.path("signing.pem")), "ed",
                    R"({"mode": "off", "authorities": [)" + noDID + "]}");
  EXPECT_TRUE(New("", newOptions()));
}

// The time a document records is the clock's the signer was given.
TEST_F(SignerTest, TheDocumentTakesTheTimeOfTheClockGiven) {
  home_.writeStandardConfig();
  NewOptions options = newOptions();
  // The fraction has exactly six digits, the precision a document records, so the text read back
  // can be compared whole.
  options.Now = [] { return text::ParseRFC3339("2031-02-03T04:05:06.789012Z").value(); };
  auto s = New("ed", options);
  ASSERT_TRUE(s) << errors::Text(s.error());
  const std::string path = home_.path("clock.txt");
  WriteFile(path, "x");
  auto doc = (*s)->CreateDocument(fileio::FileAt::OfPath(path), {});
  ASSERT_TRUE(doc) << errors::Text(doc.error());
  EXPECT_EQ(doc->Payload.Timestamp, "2031-02-03T04:05:06.789012Z");
}

TEST_F(SignerTest, NewLoadsProfileAndKeys) {
  home_.writeStandardConfig();
  // An empty profile name selects the config's activeProfile, which writeStandardConfig leaves at
  // "ed".
  auto ed = signer();
  ASSERT_TRUE(ed);
  EXPECT_EQ(ed->DID(), "did:web:signer.sealwick.example");
  EXPECT_EQ(ed->KeyID(), "key-1");
  EXPECT_TRUE(ed->PQKeyID().empty());
  auto pq = signer("pq");
  ASSERT_TRUE(pq);
  EXPECT_EQ(pq->PQKeyID(), "pq-1");

  // The keys loaded are the home's: their proofs verify under its public keys.
  for (const Signer* s : {ed.get(), pq.get()}) {
    auto r = signFile(*s, doc(s->PQKeyID().empty() ? "ed.txt" : "pq.txt", "x"), {});
    ASSERT_TRUE(r) << errors::Text(r.error());
    auto d = vrfy::Parse(r->VrfyPath);
    ASSERT_TRUE(d);
    // The manifest is rebuilt from the parsed sidecar and put in canonical form. Both manifest
    // proofs are checked over these same bytes, so a change to ManifestOf or to the canonical form
    // breaks both.
    auto manifest = vrfy::CanonicalizeJSON(vrfy::ManifestOf(*d));
    EXPECT_TRUE(
        crypto::VerifyEd25519(bytes(*manifest), d->ManifestProof.ProofValue, home_.edPublic));
    EXPECT_EQ(d->PQManifestProof.has_value(), s == pq.get());
    // The Ed25519-only signer has no such proof, and the optional must not be dereferenced for it.
    if (d->PQManifestProof) {
      EXPECT_TRUE(mldsa::Verify(home_.pq.publicKey, bytes(*manifest),
                                *encoding::Base64Decode(d->PQManifestProof->ProofValue)));
    }
  }
}

TEST_F(SignerTest, NewErrors) {
  const std::string rsa = home_.path("rsa.pem");
  WriteFile(rsa, testkit::PrivateKeyPEM(testkit::KeyKind::RSA));
  const std::string enc = home_.path("enc.pem");
  WriteFile(enc, testkit::EncryptedPrivateKeyPEM(home_.edPEM, "pw"));
  const std::string cut = home_.path("cut.pem");
  // Sixty characters keep the 28 of the BEGIN line with its newline and 32 of the base64 body.
  // With no END line the reader finds no block at all, which is the error expected below.
  WriteFile(cut, home_.edPEM.substr(0, 60));
  struct {
    const char* name;
    std::string keyPath;
    std::string err;
  } cases[] = {
      {"RSA", rsa, "failed to load signing key: key in " + rsa + " is not Ed25519 (got RSA)"},
      {"Encrypted", enc,
       "failed to load signing key: expected PRIVATE KEY block, got \"ENCRYPTED PRIVATE KEY\" in " +
           enc},
      {"Truncated", cut, "failed to load signing key: no PEM block found in " + cut},
      {"Missing", home_.path("none.pem"),
       "failed to load signing key: failed to read PEM file: " + home_.path("none.pem") +
           ": No such file or directory"},
  };
  for (auto& c : cases) {
    // New reads config.json on each call, so rewriting it is enough to point the same profile at
    // the next bad key.
    home_.writeConfig("\"ed\": " + Home::profile(c.keyPath));
    auto s = New("", newOptions());
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(errors::Text(s.error()), c.err) << c.name;
  }
  fs::remove(home_.path("config.json"));
  auto missing = New("", newOptions());
  ASSERT_FALSE(missing);
  // Just the start of the message is held fixed; the text after it is left open.
  EXPECT_TRUE(errors::Text(missing.error()).starts_with("failed to read config.json"));
}

TEST_F(SignerTest, SignsAFile) {
  home_.writeStandardConfig();
  auto s = signer("pq");
  ASSERT_TRUE(s);
  std::string path = doc("Report.PDF", "%PDF-1.7 content");
  SignOptions options;
  options.Reason = "Release";
  options.EmailFields = std::map<std::string, std::string>{{"subject", "Q3 numbers"}};
  // Taken before signing, as the lower bound for the recorded time.
  const text::Instant before = text::Now();
  auto result = signFile(*s, path, options);
  ASSERT_TRUE(result) << errors::Text(result.error());
  EXPECT_EQ(result->VrfyPath, path + ".vrfy");
  // Nobody is asked for a token, yet the endpoint fields are still filled in, and that with a
  // config that lists no authority.
  EXPECT_EQ(result->TimestampSkipped, "disabled in config (tsa.mode = off)");
  ASSERT_EQ(result->TSAEndpoints.size(), 1u);
  EXPECT_EQ(result->TSAEndpoint, result->TSAEndpoints[0]);
  EXPECT_FALSE(result->Timestamp);

  auto d = vrfy::Parse(result->VrfyPath);
  ASSERT_TRUE(d) << errors::Text(d.error());
  // The version follows the proofs: "3.0" with a post-quantum manifest proof, "2.0" without one.
  EXPECT_EQ(d->Version, "3.0");
  const vrfy::Payload& p = d->Payload;
  EXPECT_EQ(p.DID, "did:web:signer.sealwick.example");
  EXPECT_EQ(p.FileName, "Report.PDF");
  // "%PDF-1.7" is 8 bytes, the space 1 and "content" 7.
  EXPECT_EQ(p.FileSize, 16);
  EXPECT_EQ(p.MimeType, "application/pdf");
  EXPECT_EQ(p.DocumentHash, *crypto::HashFile(path));
  EXPECT_EQ(p.Reason, "Release");
  EXPECT_EQ(p.Subject, "Q3 numbers");
  EXPECT_TRUE(p.Location.empty() && p.SourceEmail.empty() && p.ToRecipients.empty() &&
              p.CcRecipients.empty() && p.BccRecipients.empty());
  // The fixed form is 19 characters up to the seconds, a dot, six digits and "Z", 27 in all. Equal
  // widths are what make the string comparison below a comparison of times. The bound is cut to
  // whole seconds, and a prefix sorts before the longer text that starts with it.
  ASSERT_EQ(p.Timestamp.size(), 27u);
  EXPECT_GE(p.Timestamp, text::FormatMicros(before).substr(0, 19));
  // One clock reading serves the payload and both proofs; reading the clock again for each proof
  // would break these equalities.
  EXPECT_EQ(d->Proof.Created, p.Timestamp);
  EXPECT_EQ(d->PQManifestProof->Created, p.Timestamp);
  // This proof covers the canonical payload, unlike the manifest proofs, which cover the manifest.
  EXPECT_TRUE(crypto::VerifyEd25519(bytes(*vrfy::CanonicalizeJSON(p)), d->Proof.ProofValue,
                                    home_.edPublic));
  // An empty optional field is left out of the JSON, not written as an empty string. Parsing alone
  // couldn't tell the two apart, so the raw text is searched.
  EXPECT_FALSE(ReadFile(result->VrfyPath).find("sourceEmail") != std::string::npos);
}

TEST_F(SignerTest, RecordedNameZeroBytesAndRelativePaths) {
  home_.writeStandardConfig();
  auto s = signer();
  ASSERT_TRUE(s);
  std::string path = doc("scan-0001.bin", "");
  SignOptions options;
  // The recorded name decides both FileName and MimeType: the file on disk ends in .bin, yet
  // application/pdf is expected. The directories before the last backslash must not reach the
  // document.
  options.RecordedName = "C:\\Users\\ana\\Mail\\attachment.pdf";
  options.NoTimestamp = true;
  auto result = signFile(*s, path, options);
  ASSERT_TRUE(result) << errors::Text(result.error());
  // The config has mode "off" as well; the option is the reason that gets reported.
  EXPECT_EQ(result->TimestampSkipped, "--no-timestamp");
  EXPECT_FALSE(result->TSAEndpoints.empty());
  auto d = vrfy::Parse(path + ".vrfy");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Version, "2.0");
  EXPECT_FALSE(d->PQManifestProof);
  EXPECT_EQ(d->Payload.FileName, "attachment.pdf");
  EXPECT_EQ(d->Payload.MimeType, "application/pdf");
  // An empty file is signed like others, with size 0 and the digest of zero bytes.
  EXPECT_EQ(d->Payload.FileSize, 0);
  EXPECT_EQ(d->Payload.DocumentHash,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // A relative path gets its sidecar at the same relative path.
  fs::create_directory(docs_ / "docs");
  WriteFile(docs_ / "docs" / "a.txt", "a");
  // The working directory belongs to the whole process. It is put back before the ASSERT below,
  // since a fatal failure returns at once and would leave later tests running in this directory.
  auto cwd = fs::current_path();
  fs::current_path(docs_.path());
  auto rel = signFile(*s, "docs/a.txt", {});
  fs::current_path(cwd);
  ASSERT_TRUE(rel) << errors::Text(rel.error());
  EXPECT_EQ(rel->VrfyPath, "docs/a.txt.vrfy");
  EXPECT_TRUE(fs::exists(docs_ / "docs" / "a.txt.vrfy"));
}

TEST_F(SignerTest, PostQuantumKeyProblems) {
  // Named but missing: signs as version 2.0 without a word.
  home_.writeConfig("\"ed\": " + Home::profile(home_.path("signing.pem"),
                                               ", \"pqKeyId\": \"pq-1\", \"pqPrivateKeyPath\": " +
                                                   jsonString(home_.path("nope.key"))));
  auto missing = signer();
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->PQKeyID().empty());
  auto ok = signFile(*missing, doc("a.txt", "a"), {});
  ASSERT_TRUE(ok);
  EXPECT_EQ(vrfy::Parse(ok->VrfyPath)->Version, "2.0");

  // A 2,559-byte key is read; every file then fails and keeps no sidecar.
  WriteFile(home_.path("short.key"),
            std::string(home_.pq.privateKey.begin(), home_.pq.privateKey.end() - 1));
  // Dropping the last byte makes the key 2559 bytes, one short of the 2560 that the message below
  // asks for. New accepts it, because the length is checked when a proof is made.
  const std::string shortProfile =
      Home::profile(home_.path("signing.pem"), ", \"pqKeyId\": \"pq-1\", \"pqPrivateKeyPath\": " +
                                                   jsonString(home_.path("short.key")));
  home_.writeConfig("\"ed\": " + shortProfile);
  auto bad = signer();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->PQKeyID(), "pq-1");  // read, named, and refused per file below
  std::string b = doc("b.txt", "b");
  auto failed = signFile(*bad, b, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(errors::Text(failed.error()),
            "failed to create PQ manifest proof: failed to unmarshal ML-DSA-44 secret key: "
            "ML-DSA-44 private key is 2559 bytes, expected 2560");
  // The Ed25519 part could have been signed, but a file whose post-quantum proof fails must not
  // end up with a weaker sidecar.
  EXPECT_FALSE(fs::exists(b + ".vrfy"));

  // Without a pqKeyId the key path is never read, so the bad key is harmless.
  home_.writeConfig(
      "\"ed\": " + Home::profile(home_.path("signing.pem"),
                                 ", \"pqPrivateKeyPath\": " + jsonString(home_.path("short.key"))));
  auto noId = signer();
  ASSERT_TRUE(noId);
  EXPECT_TRUE(noId->PQKeyID().empty());
  EXPECT_TRUE(signFile(*noId, b, {}));
  // b.txt.vrfy comes from the last signing, the one without a post-quantum key. The exact list
  // also shows that the failed attempt left no partial file behind.
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.txt", "a.txt.vrfy", "b.txt", "b.txt.vrfy"}));
}

TEST_F(SignerTest, FileErrorsLeaveNoSidecar) {
  home_.writeStandardConfig();
  auto s = signer();
  ASSERT_TRUE(s);
  fs::create_directory(docs_ / "folder");
  // The missing path fails on opening. The directory can be opened and fails on the first read,
  // hence the different message.
  struct {
    std::string path;
    std::string err;
  } cases[] = {
      {(docs_ / "missing.txt").string(),
       "failed to open file for hashing: No such file or directory"},
      {(docs_ / "folder").string(), "failed to hash file: Is a directory"},
  };
  for (auto& c : cases) {
    auto r = signFile(*s, c.path, {});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(errors::Text(r.error()), c.err);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
  // The signer is still usable afterwards, and a second signing overwrites.
  std::string a = doc("a.txt", "first");
  ASSERT_TRUE(signFile(*s, a, {}));
  std::string first = ReadFile(a + ".vrfy");
  WriteFile(a, "second");
  SignOptions withReason;
  withReason.Reason = "r";
  withReason.Location = "l";
  ASSERT_TRUE(signFile(*s, a, withReason));
  auto d = vrfy::Parse(a + ".vrfy");
  ASSERT_TRUE(d);
  // "second" has 6 bytes and "first" 5, so the size shows that the sidecar describes the new
  // content.
  EXPECT_EQ(d->Payload.FileSize, 6);
  EXPECT_EQ(d->Payload.Location, "l");
  EXPECT_NE(ReadFile(a + ".vrfy"), first);
}

}  // namespace
}  // namespace sealwick::signer
