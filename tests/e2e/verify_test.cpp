// SPDX-License-Identifier: Apache-2.0
// sealwick-verify through the built program against a served test network:
// every tampering the testnet's verifier always rejected, the forgeries it
// once accepted (members the signatures do not cover, changed proof
// purposes, types and creation times, duplicate keys, one authority's token
// listed twice), each an exit 1 with its reason; then the policy options,
// the JSON and quiet forms, directories and the exit codes of a stopped run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "crypto/sign.h"
#include "pemio/pemio.h"
#include "support/network.h"
#include "support/process.h"
#include "testkit/authority.h"
#include "testkit/files.h"
#include "testkit/keys.h"
#include "text/rfc3339.h"
#include "timestamp/timestamp.h"
#include "version/version.h"
#include "vrfy/canonical.h"
#include "vrfy/document.h"

namespace sealwick::verifier {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunResult;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// Drives the built sealwick-verify over sidecars that were really signed and then altered. A test
// network and a few signed files are made once per suite; each test copies what it needs into a
// directory of its own, so changes never reach the shared originals. A table case edits the copy's
// parsed Doc and saves it, or edits the text directly, with Forge supplying tokens and signatures
// made with the network's keys, and then the exit code and one line of the report are checked. The
// other tests leave the table aside and cover options, output forms and runs that stop early.
const char kProgram[] = "sealwick-verify";

// A signed file and its sidecar, copied for each case to change.
struct Signed {
  fs::path File, Sidecar;
  json Doc;
  // Changes to Doc stay invisible to the program until this is called. Members come out sorted and
  // indented by two spaces, the same layout that editText searches.
  void Save() const { WriteFile(Sidecar, Doc.dump(2) + "\n"); }
};

// Holds references only, so the network and the second file must outlive it.
struct Forge {
  const testing::TestNetwork& net;
  const Signed& other;  // a second signed file

  // A token for the manifest proof of s, signed by a key of the world.
  json Token(const Signed& s, const std::string& did, const std::string& fragment,
             const std::string& keyFile, const std::string& time) const {
    auto key = pemio::LoadEd25519PrivateKey(net.Path(keyFile));
    EXPECT_TRUE(key.has_value());
    // A token stamps the manifest proof as Doc holds it now. After Resign that value is new, so
    // tokens have to be made after it, never before.
    const std::string value = s.Doc["manifestProof"]["proofValue"];
    // The named key and the signing key are separate arguments, so a case can claim one and sign
    // with another: "tsa-2025" of authority one signed with authority two's current.pem is a
    // forgery that only the signature check can find.
    return json::parse(testkit::TestAuthority::Token(did, fragment, *key,
                                                     timestamp::ImprintOf(value).value(),
                                                     "bm9uY2Utbm9uY2Utbm9uYw==", time));
  }
  // Index 0 goes with the keys under tsa-one and index 1 with those under tsa-two.
  std::string Authority(int i) const { return net.World()["authorities"][i]["did"]; }
  // s signed again as did (a DID of the world's signer, whose Ed25519 key
  // key-1 both documents list), its `created` set to created: no ML-DSA-44
  // proof and no tokens yet.
  void Resign(Signed& s, const std::string& did, const std::string& created) const {
    auto key = pemio::LoadEd25519PrivateKey(net.Path("home/keys/signer-ed25519.pem"));
    ASSERT_TRUE(key.has_value());
    vrfy::CreateParams p;
    p.DID = did;
    p.KeyID = "key-1";
    p.PrivateKey = *key;
    // The payload facts are taken over from the present document, so the file on disk still
    // matches the new signature.
    p.DocumentHash = s.Doc["payload"]["documentHash"];
    p.FileName = s.Doc["payload"]["fileName"];
    p.FileSize = s.Doc["payload"]["fileSize"];
    p.MimeType = s.Doc["payload"]["mimeType"];
    p.Timestamp = created;
    auto doc = vrfy::Create(p);
    ASSERT_TRUE(doc.has_value());
    // Replaces the whole document, which is how the old ML-DSA-44 proof and tokens go away. It is
    // not written to disk here; the caller adds what it needs and saves.
    s.Doc = json::parse(vrfy::Encode(*doc));
  }
  // A retired-key token of each authority at 2024-06-01, and the sidecar
  // signed just before: a retired authority key counts inside its window.
  void SignedIn2024(Signed& s) const {
    // Signing comes first because the tokens stamp the signature it makes, and its time lies 30
    // seconds before the first token's. The edDid is used since this document carries no ML-DSA-44
    // proof and is still expected to verify.
    Resign(s, net.World()["signer"]["edDid"], "2024-06-01T11:59:30Z");
    s.Doc["timestampProofs"] = json::array(
        {Token(s, Authority(0), "tsa-2024", "keys/tsa-one/retired.pem", "2024-06-01T12:00:00Z"),
         Token(s, Authority(1), "tsa-2024", "keys/tsa-two/retired.pem", "2024-06-01T12:00:01Z")});
    s.Save();
  }
  // The position of authority i's token: tokens are listed earliest first,
  // whichever authority answered first.
  size_t TokenOf(const Signed& s, int i) const {
    for (size_t k = 0; k < s.Doc["timestampProofs"].size(); ++k) {
      const std::string vm = s.Doc["timestampProofs"][k]["verificationMethod"];
      // The "#" keeps a longer DID that merely begins with this one from matching.
      if (vm.starts_with(Authority(i) + "#")) return k;
    }
    ADD_FAILURE() << "no token of " << Authority(i);
    // The test is already marked as failed; index 0 only lets it run to its end.
    return 0;
  }
};

// Tokens stamped with this fall outside the window of the retired keys and inside that of the
// current ones.
std::string now() {
  return text::FormatMicros(text::Now());
}

// Replaces the first occurrence of from in the sidecar's text.
void editText(Signed& s, const std::string& from, const std::string& to) {
  // Works on the text because a parsed object cannot hold the same name twice. Doc itself is left
  // as it was, so a later Save() would undo the edit.
  std::string text = s.Doc.dump(2);
  const size_t at = text.find(from);
  // A from that no longer occurs must stop the edit, or an unchanged sidecar would be tested
  // instead.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  WriteFile(s.Sidecar, text + "\n");
}

struct Case {
  // Also becomes the name of the generated test, so it may hold only letters, digits and
  // underscores and must be unique.
  const char* name;
  std::function<void(Signed&, const Forge&)> change;
  int exitCode;
  // Searched as a piece of the output, so it can stop short of a digest, time or DID that differs
  // between runs.
  std::string line;  // a line of the report
};

// Two cases expect exit 0, the unchanged file and the retired key inside its window. They show
// that the other cases fail because of their change and not because of the setup.
const Case kCases[] = {
    {"Unchanged", [](Signed&, const Forge&) {}, 0, "  verified\n"},
    // What the testnet's verifier has always rejected.
    {"FileByteChanged",
     [](Signed& s, const Forge&) {
       std::string content = ReadFile(s.File);
       // Flips the lowest bit of the fourth byte: the 'r' of "Quarterly", 0x72, becomes 's', 0x73.
       // The size stays the same, so only the digest can tell; the next case changes the size as
       // well.
       content[3] ^= 1;
       WriteFile(s.File, content);
     },
     1, "  [FAIL] digest and size: the file's SHA-256 is "},
    {"FileGrew", [](Signed& s, const Forge&) { WriteFile(s.File, ReadFile(s.File) + "x"); }, 1,
     "  [FAIL] digest and size: the file's SHA-256 is "},
    {"PayloadMemberChanged",
     [](Signed& s, const Forge&) {
       // The file is untouched and its digest still matches; it is the signature over the payload
       // that no longer fits.
       s.Doc["payload"]["fileName"] = "report-final.txt";
       s.Save();
     },
     1, "  [FAIL] payload proof: the Ed25519 signature does not verify under #key-1"},
    {"ProofByAnotherKey",
     [](Signed& s, const Forge&) {
       auto other = testkit::NewEd25519Key();
       auto doc = vrfy::Parse(s.Sidecar.string());
       auto canonical = vrfy::CanonicalizeJSON(doc->Payload);
       // The new signature is a correct one over the right canonical payload, so the key is the
       // only thing wrong. The sidecar is still the unedited copy when it is parsed here.
       s.Doc["proof"]["proofValue"] = *crypto::SignEd25519(vrfy::BytesOf(*canonical), other->bytes);
       s.Save();
     },
     1, "  [FAIL] payload proof: the Ed25519 signature does not verify under #key-1"},
    {"ProofNamesAnotherDID",
     [](Signed& s, const Forge& f) {
       // Names another party's DID, so the proof must be refused for whom it names before the
       // signature matters.
       s.Doc["proof"]["verificationMethod"] = f.Authority(0) + "#tsa-2025";
       s.Save();
     },
     1, "  [FAIL] payload proof: made with "},
    {"PostQuantumProofChanged",
     [](Signed& s, const Forge&) {
       std::string v = s.Doc["pqManifestProof"]["proofValue"];
       // The character always changes and stays within the base64 alphabet: 'A' becomes 'B',
       // anything else becomes 'A'. The length is kept too, so the value still decodes and the
       // signature check itself has to fail.
       v[100] = v[100] == 'A' ? 'B' : 'A';
       s.Doc["pqManifestProof"]["proofValue"] = v;
       s.Save();
     },
     1,
     "  [FAIL] post-quantum manifest proof: the ML-DSA-44 signature does not verify under #pq-1"},
    {"RetiredAuthorityKeyOutsideItsWindow",
     [](Signed& s, const Forge& f) {
       // The token is correctly signed and stamps the right proof; only its time is wrong for this
       // key.
       s.Doc["timestampProofs"][0] =
           f.Token(s, f.Authority(0), "tsa-2024", "keys/tsa-one/retired.pem", now());
       s.Save();
     },
     1, "\"tsa-2024\" not valid at "},
    {"RetiredAuthorityKeyInsideItsWindow", [](Signed& s, const Forge& f) { f.SignedIn2024(s); }, 0,
     "2024-06-01T12:00:00Z from "},
    {"TokenOverAnotherSignature",
     [](Signed& s, const Forge& f) {
       // A genuine token with a good signature, but issued for the other file's manifest proof.
       // The imprint comparison has to catch it.
       s.Doc["timestampProofs"][1] = f.other.Doc["timestampProofs"][1];
       s.Save();
     },
     1, "timestamp message imprint does not match the manifest signature"},
    {"TokenByAKeyTheAuthorityDoesNotList",
     [](Signed& s, const Forge& f) {
       s.Doc["timestampProofs"][0] =
           f.Token(s, f.Authority(0), "tsa-2025", "keys/tsa-two/current.pem", now());
       s.Save();
     },
     1, "TSA signature verification failed"},
    {"TokenByAnUnlistedAuthority",
     [](Signed& s, const Forge& f) {
       // The signer's own key verifies against its own document, but the
       // signer is no authority of config.json: reported, not counted, and
       // a required authority is then missing.
       const std::string signer = s.Doc["did"];
       s.Doc["timestampProofs"][0] =
           f.Token(s, signer, "key-1", "home/keys/signer-ed25519.pem", now());
       s.Save();
     },
     1, ":signer is not an authority config.json names, not counted"},
    {"SidecarNotJSON", [](Signed& s, const Forge&) { WriteFile(s.Sidecar, "{\"version\": "); }, 1,
     "  [FAIL] sidecar: failed to parse .vrfy JSON"},
    // The forgeries the lenient reading let through.
    {"PostQuantumProofRemoved",
     [](Signed& s, const Forge&) {
       // The version is left at 3.0, and that contradiction is what the expected line reports.
       s.Doc.erase("pqManifestProof");
       s.Save();
     },
     1, "  [FAIL] post-quantum manifest proof: absent, though the version, 3.0, says signed"},
    {"PostQuantumProofRemovedAndVersionLowered",
     [](Signed& s, const Forge&) {
       s.Doc.erase("pqManifestProof");
       // Lowering the version removes the contradiction of the case before, but the manifest
       // signature covers the version, so the Ed25519 check fails instead.
       s.Doc["version"] = "2.0";
       s.Save();
     },
     1, "  [FAIL] manifest proof: the Ed25519 signature does not verify under #key-1"},
    {"ExtraMemberInPayload",
     [](Signed& s, const Forge&) {
       // The format check speaks before the signatures are looked at, so the failure is listed
       // under the sidecar and not under the payload proof.
       s.Doc["payload"]["note"] = "approved by CEO";
       s.Save();
     },
     1,
     "  [FAIL] sidecar: not a signed document: member \"payload.note\" is not part of the format"},
    {"EmptyOptionalMemberInPayload",
     [](Signed& s, const Forge&) {
       // This name is known to the format; it is refused for being present and empty, unlike the
       // invented names around it.
       s.Doc["payload"]["reason"] = "";
       s.Save();
     },
     1, "member \"payload.reason\" is empty (the format leaves it out)"},
    {"ExtraMemberInProof",
     [](Signed& s, const Forge&) {
       // The manifest signature covers the payload and its proof but not the members of its own
       // proof, so only the format check can see this addition.
       s.Doc["manifestProof"]["approvedBy"] = "CEO";
       s.Save();
     },
     1, "member \"manifestProof.approvedBy\" is not part of the format"},
    {"ExtraMemberInTimestampProof",
     [](Signed& s, const Forge&) {
       // Paths to members count from 0, so this entry is timestampProofs[1], while the check lines
       // count from 1 and would call it timestamp 2.
       s.Doc["timestampProofs"][1]["note"] = "x";
       s.Save();
     },
     1, "member \"timestampProofs[1].note\" is not part of the format"},
    {"ExtraTopLevelMember",
     [](Signed& s, const Forge&) {
       s.Doc["approval"] = {{"by", "CEO"}};
       s.Save();
     },
     1, "member \"approval\" is not part of the format"},
    {"MemberNameInOtherCase",
     [](Signed& s, const Forge&) { editText(s, "\"fileName\"", "\"filename\""); }, 1,
     "member \"payload.filename\" is not part of the format"},
    {"ManifestProofCreatedChanged",
     [](Signed& s, const Forge&) {
       // No signature covers this time, so it has to be compared with the payload's, which is
       // signed.
       s.Doc["manifestProof"]["created"] = "2020-01-01T00:00:00.000000Z";
       s.Save();
     },
     1, "  [FAIL] manifest proof: created \"2020-01-01T00:00:00.000000Z\", but the payload was "},
    {"ManifestProofPurposeChanged",
     [](Signed& s, const Forge&) {
       s.Doc["manifestProof"]["proofPurpose"] = "assertionMethod";
       s.Save();
     },
     1, "  [FAIL] manifest proof: proofPurpose \"assertionMethod\", expected \"authentication\""},
    {"PayloadProofPurposeChanged",
     [](Signed& s, const Forge&) {
       // The two Ed25519 proofs carry different purposes, assertionMethod for the payload and
       // authentication for the manifest. This case and the one before the last each give one
       // proof the other's value.
       s.Doc["proof"]["proofPurpose"] = "authentication";
       s.Save();
     },
     1, "  [FAIL] payload proof: proofPurpose \"authentication\", expected \"assertionMethod\""},
    {"PostQuantumProofCreatedChanged",
     [](Signed& s, const Forge&) {
       s.Doc["pqManifestProof"]["created"] = "2020-01-01T00:00:00.000000Z";
       s.Save();
     },
     1, "  [FAIL] post-quantum manifest proof: created \"2020-01-01T00:00:00.000000Z\""},
    {"PostQuantumProofPurposeChanged",
     [](Signed& s, const Forge&) {
       s.Doc["pqManifestProof"]["proofPurpose"] = "capabilityInvocation";
       s.Save();
     },
     1, "  [FAIL] post-quantum manifest proof: proofPurpose \"capabilityInvocation\""},
    {"PostQuantumProofTypeChanged",
     [](Signed& s, const Forge&) {
       s.Doc["pqManifestProof"]["type"] = "Ed25519Signature2020";
       s.Save();
     },
     1, "  [FAIL] post-quantum manifest proof: type \"Ed25519Signature2020\", expected "},
    {"TimestampProofTypeChanged",
     [](Signed& s, const Forge&) {
       // A token's signature covers its hash algorithm, imprint, nonce and time only. The type
       // must be compared by itself, and the same holds for the purpose in the next case.
       s.Doc["timestampProofs"][0]["type"] = "RFC3161";
       s.Save();
     },
     1, "  [FAIL] timestamp 1: type \"RFC3161\", expected \"SealwickTimestamp2026\""},
    {"TimestampProofPurposeChanged",
     [](Signed& s, const Forge&) {
       s.Doc["timestampProofs"][0]["proofPurpose"] = "authentication";
       s.Save();
     },
     1, "  [FAIL] timestamp 1: proofPurpose \"authentication\", expected \"assertionMethod\""},
    {"DuplicateKeyInPayload",
     [](Signed& s, const Forge&) {
       // A reader that keeps the first copy sees another file's name.
       editText(s, "\"fileName\": \"report.txt\"",
                "\"fileName\": \"other.txt\",\n    \"fileName\": \"report.txt\"");
     },
     1, "  [FAIL] sidecar: failed to parse .vrfy JSON: "},
    {"DuplicateTopLevelKey",
     [](Signed& s, const Forge& f) {
       // Members are written sorted, so the first match is the top-level "did". The authority's
       // DID lands in front of the signer's, which a reader keeping the last copy would never
       // notice.
       editText(s, "\"did\": ", "\"did\": \"" + f.Authority(0) + "\",\n  \"did\": ");
     },
     1, "duplicate member name \"did\""},
    {"SameTokenTwice",
     [](Signed& s, const Forge& f) {
       // Both tokens from authority one: two tokens, one authority, and the
       // required authority two is absent.
       const size_t keep = f.TokenOf(s, 0);
       // Two objects in braces make a JSON array here, since neither is a name and value pair. The
       // copies are built before the assignment replaces the list they are read from.
       s.Doc["timestampProofs"] = {s.Doc["timestampProofs"][keep], s.Doc["timestampProofs"][keep]};
       s.Save();
     },
     1, "  [FAIL] timestamps: no valid token from the required authority "},
};

// One world and a few signed files for every test of the suite.
class VerifyFixture : public ::testing::Test {
 protected:
  // Runs once for VerifyTest and once for VerifyOptionsTest, as googletest keeps them as separate
  // suites; each gets its own network and signed files.
  static void SetUpTestSuite() {
    net_ = new testing::TestNetwork();
    // A skip here cannot stop the tests, so SetUp checks Ready() again and fails each one with the
    // reason. The two directories stay null, which the teardown's delete accepts.
    if (!net_->Ready()) return;
    signed_ = new TempDir();
    WriteFile(*signed_ / "report.txt", "Quarterly report\n");
    WriteFile(*signed_ / "other.txt", "Another file\n");
    RunResult r = net_->Run("sealwick-sign-dir", {signed_->path().string(), "--profile", "pq"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    classic_ = new TempDir();
    WriteFile(*classic_ / "plain.txt", "Signed without ML-DSA-44\n");
    r = net_->Run("sealwick-sign-dir", {classic_->path().string(), "--profile", "ed"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The "ed" profile's DID lists no post-quantum key; signed with Ed25519
    // alone as the DID whose document lists one, with both authorities'
    // tokens.
    Signed plain{*classic_ / "plain.txt", *classic_ / "plain.txt.vrfy",
                 json::parse(ReadFile(*classic_ / "plain.txt.vrfy"))};
    // Forge needs a second signed file, but nothing called here reads it, so plain stands in for
    // both.
    const Forge f{*net_, plain};
    // Has to come before the tokens below, which stamp the signature made here.
    f.Resign(plain, net_->World()["signer"]["did"], now());
    plain.Doc["timestampProofs"] = json::array(
        {f.Token(plain, f.Authority(0), "tsa-2025", "keys/tsa-one/current.pem", now()),
         f.Token(plain, f.Authority(1), "tsa-2025", "keys/tsa-two/current.pem", now())});
    plain.Save();
  }
  static void TearDownTestSuite() {
    delete classic_;
    delete signed_;
    delete net_;
    // Cleared because the next suite uses the same static pointers and returns early when its
    // network is not ready; old addresses would then be deleted twice.
    classic_ = signed_ = nullptr;
    net_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(net_->Ready()) << net_->Problem(); }

  // The default for from is read at each call, so it is the present suite's directory and not the
  // null it starts as. copy_file refuses to overwrite, so a name can be copied only once within a
  // test.
  Signed copy(const std::string& name, const TempDir* from = signed_) {
    Signed s{work_ / name, work_ / (name + ".vrfy"), {}};
    fs::copy_file(*from / name, s.File);
    fs::copy_file(*from / (name + ".vrfy"), s.Sidecar);
    s.Doc = json::parse(ReadFile(s.Sidecar));
    return s;
  }

  static testing::TestNetwork* net_;
  static TempDir* signed_;
  static TempDir* classic_;
  // Belongs to one test, unlike the static members above, and is where the copies are changed.
  TempDir work_;
};

testing::TestNetwork* VerifyFixture::net_ = nullptr;
TempDir* VerifyFixture::signed_ = nullptr;
TempDir* VerifyFixture::classic_ = nullptr;

class VerifyTest : public VerifyFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(VerifyTest, ReportsEachCheck) {
  const Case& c = GetParam();
  Signed report = copy("report.txt");
  // Only lends its tokens to cases that transplant them; its path is never given to the program.
  const Signed other = copy("other.txt");
  // The temporary Forge lives until the change has returned, which is long enough because no case
  // keeps it.
  c.change(report, Forge{*net_, other});
  RunResult r = net_->Run(kProgram, {report.File.string()});
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  EXPECT_NE(r.out.find(c.line), std::string::npos) << c.line << "\n" << r.out;
  if (c.exitCode == 0) {
    // A passing run may not contain a failed check anywhere, so an exit 0 that hides one is
    // caught.
    EXPECT_EQ(r.out.find("[FAIL]"), std::string::npos) << r.out;
  } else {
    EXPECT_NE(r.out.find("  NOT VERIFIED: "), std::string::npos) << r.out;
  }
  // The testnet's verifier is the same code and says the same.
  RunResult t = net_->Run("sealwick-testnet", {"verify", report.File.string()});
  EXPECT_EQ(t.exitCode, c.exitCode) << t.out;
  // The full reports are compared, not just the verdict, so the two programs cannot drift apart in
  // wording either.
  EXPECT_EQ(t.out, r.out);
}

// The generator copies the table's entries, and the lambda makes a failure readable by case name
// instead of by index.
INSTANTIATE_TEST_SUITE_P(All, VerifyTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using VerifyOptionsTest = VerifyFixture;

TEST_F(VerifyOptionsTest, PolicyOptions) {
  const Signed report = copy("report.txt");
  const Signed plain = copy("plain.txt", classic_);
  const std::string signer = report.Doc["did"];
  Signed oneToken = copy("other.txt");
  // Drops the later of the two tokens. Which authority that was depends on who answered first, so
  // the expected line below ends before the name.
  oneToken.Doc["timestampProofs"].erase(1);
  oneToken.Save();
  const std::string r1 = report.File.string(), p1 = plain.File.string(),
                    o1 = oneToken.File.string();
  struct {
    std::vector<std::string> args;
    int exitCode;
    // Options can turn a verdict both ways: two valid tokens pass when 2 are asked for and fail
    // when 3 are, and one token fails under the configuration but passes with --timestamps 1.
    std::string line;
  } cases[] = {
      {{r1, "--signer", signer}, 0, "  verified\n"},
      {{r1, "--signer", "did:web:someone.example"},
       1,
       "  [FAIL] signer " + signer + " is not trusted\n"},
      {{r1, "--signer", "did:web:someone.example", "--signer", signer},
       0,
       "  [OK]   signer: " + signer + " (pinned by --signer)\n"},
      {{r1},
       0,
       "  [--]   signer: " + signer + " (not pinned: pin with --signer or trustedSigners)\n"},
      {{r1, "--timestamps", "2"},
       0,
       "  [OK]   timestamps: 2 distinct trusted authorities, 2 required\n"},
      {{r1, "--timestamps", "3"},
       1,
       "  [FAIL] timestamps: 2 distinct trusted authorities, 3 required\n"},
      // One token: the configuration requires both authorities; one is enough when asked.
      {{o1}, 1, "  [FAIL] timestamps: no valid token from the required authority "},
      {{o1, "--timestamps", "1"},
       0,
       "  [OK]   timestamps: 1 distinct trusted authority, 1 required\n"},
      // The signer's document lists an ML-DSA-44 key: a file signed without
      // one fails unless that is relaxed; --require-pq asks for it anyway.
      {{p1},
       1,
       "  [FAIL] post-quantum manifest proof: absent, but the signer's DID document "
       "lists an ML-DSA-44 key\n"},
      {{p1, "--pq-optional"}, 0, "  [--]   post-quantum manifest proof: absent\n"},
      {{p1, "--pq-optional", "--require-pq"},
       1,
       "  [FAIL] post-quantum manifest proof: absent, but the policy requires one\n"},
  };
  for (const auto& c : cases) {
    RunResult r = net_->Run(kProgram, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.line << "\n" << r.out;
  }
}

TEST_F(VerifyOptionsTest, JsonQuietAndDirectories) {
  const Signed report = copy("report.txt");
  Signed other = copy("other.txt");
  // Breaks the format and not just a signature, so the report for this file begins with a failed
  // sidecar check.
  other.Doc["payload"]["note"] = "approved by CEO";
  other.Save();
  WriteFile(work_ / "unsigned.txt", "no sidecar\n");
  // Must not appear in any count below, neither as a file nor as one lacking a sidecar.
  WriteFile(work_ / ".hidden", "skipped as the signer skips it\n");
  // Holds a valid pair that only a recursive run may find.
  fs::create_directories(work_ / "sub");
  fs::copy_file(*signed_ / "report.txt", work_ / "sub" / "report.txt");
  fs::copy_file(*signed_ / "report.txt.vrfy", work_ / "sub" / "report.txt.vrfy");
  const std::string dir = work_.path().string();

  // Flat: three files, one of them without a sidecar (reported), one forged.
  RunResult r = net_->Run(kProgram, {dir, "--json"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  std::vector<json> lines;
  std::istringstream in(r.out);
  // The JSON form is one complete object per line, so each line has to parse by itself.
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  // Neither the sidecars nor the hidden file nor anything under sub may add a line. The files come
  // in name order: other.txt, report.txt, unsigned.txt.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0]["file"], dir + "/other.txt");
  EXPECT_EQ(lines[0]["verified"], false);
  EXPECT_EQ(lines[0]["checks"][0]["check"], "sidecar");
  EXPECT_EQ(lines[0]["checks"][0]["result"], "failed");
  EXPECT_EQ(lines[1]["file"], dir + "/report.txt");
  EXPECT_EQ(lines[1]["verified"], true);
  EXPECT_EQ(lines[1]["signer"], report.Doc["did"]);
  EXPECT_EQ(lines[1]["pinned"], false);
  EXPECT_EQ(lines[1]["checks"].back()["check"], "signer");
  // A signer nobody pinned is reported as absent and not as failed, so the file still counts as
  // verified two lines up.
  EXPECT_EQ(lines[1]["checks"].back()["result"], "absent");
  EXPECT_EQ(lines[1]["checks"][2]["check"], "payloadProof");
  EXPECT_EQ(lines[1]["checks"][2]["result"], "ok");
  EXPECT_EQ(lines[2]["file"], dir + "/unsigned.txt");
  EXPECT_NE(lines[2]["checks"][0]["reason"].get<std::string>().find("failed to read .vrfy file"),
            std::string::npos);

  // Recursive and quiet: only the failures, and the tally.
  r = net_->Run(kProgram, {dir, "--recursive", "--quiet"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find("[OK]"), std::string::npos) << r.out;
  // The name occurs in both verified paths, at the top and under sub, so this covers the two at
  // once.
  EXPECT_EQ(r.out.find("report.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(dir + "/unsigned.txt (" + dir + "/unsigned.txt.vrfy)\n"), std::string::npos);
  // The tally still counts files that are not shown: report.txt twice as verified, other.txt and
  // unsigned.txt as failed, 2 + 2 = 4.
  EXPECT_TRUE(r.out.ends_with("2 verified, 2 failed, 4 total\n")) << r.out;

  // Verified files under --quiet: nothing at all.
  r = net_->Run(kProgram,
                {report.File.string(), (work_ / "sub" / "report.txt").string(), "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "");
}

TEST_F(VerifyOptionsTest, NamesAreEscaped) {
  SKIP_UNDER_WINE(testing::wine::kControlNames);
  // Holds terminal control sequences, one that clears the screen and one that turns text red.
  // Printed raw, such a name could hide or recolour the verdict.
  const std::string name = "report\x1b[2J\x1b[31m.txt";
  fs::copy_file(*signed_ / "report.txt", work_ / name);
  fs::copy_file(*signed_ / "report.txt.vrfy", work_ / (name + ".vrfy"));
  RunResult r = net_->Run(kProgram, {(work_ / name).string()});
  // The payload still says report.txt, so this also shows that a renamed file verifies.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  // The escape byte has to appear as the four characters \x1b, with the rest of the name left
  // readable.
  EXPECT_NE(r.out.find("report\\x1b[2J\\x1b[31m.txt ("), std::string::npos) << r.out;
}

TEST(VerifyCliTest, StoppedRuns) {
  TempDir tmp;
  WriteFile(tmp / "a.txt", "a");
  // This directory is never created, so the program finds no configuration there and none of the
  // user's own is picked up.
  const std::map<std::string, std::string> noConfig = {{"SEALWICK_HOME", (tmp / "home").string()}};
  struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // 2 means the run could not start as asked, through bad arguments or a missing configuration.
    // 1 means it ran and a file did not verify, as with the missing directory in the last case.
    int exitCode;
    std::string out, err;
  } cases[] = {
      {{"--version"}, {}, 0, std::string("sealwick-verify v") + version::kSuite + "\n", ""},
      {{}, noConfig, 2, "", "Usage: sealwick-verify "},
      {{"a.txt", "--bogus"}, noConfig, 2, "", "Usage: sealwick-verify "},
      {{(tmp / "a.txt").string(), "--timestamps", "x"},
       noConfig,
       2,
       "",
       "Error: --timestamps \"x\" is not a number of authorities\n"},
      {{(tmp / "a.txt").string(), "--timestamps", "1"},
       noConfig,
       2,
       "",
       "Error: --timestamps needs the trusted authorities of "},
      {{(tmp / "a.txt").string(), "--signer="},
       noConfig,
       2,
       "",
       "Error: --signer needs the DID that must have signed\n"},
      {{(tmp / "a.txt").string(), "--signer", ""},
       noConfig,
       2,
       "",
       "Error: --signer needs the DID that must have signed\n"},
      {{(tmp / "missing-dir").string() + "/"}, noConfig, 1, "failed to read .vrfy file", ""},
  };
  for (const auto& c : cases) {
    // Calls the program directly, without a test network, since these runs end before any document
    // has to be fetched.
    RunResult r = testing::RunProgram(kProgram, c.args, c.env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // A config.json that is there but unreadable stops the run.
  fs::create_directories(tmp / "bad");
  // An opening brace alone is not valid JSON. A missing configuration is tolerated above, but one
  // that exists and cannot be parsed must not be treated as missing.
  WriteFile(tmp / "bad" / "config.json", "{");
  RunResult r = testing::RunProgram(kProgram, {(tmp / "a.txt").string()},
                                    {{"SEALWICK_HOME", (tmp / "bad").string()}});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("Error: cannot load "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sealwick::verifier
