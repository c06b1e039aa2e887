// SPDX-License-Identifier: Apache-2.0
// The whole system on one machine, through the built programs: a world made
// and served by sealwick-testnet, sealwick-sign-dir and sealwick-encrypt run
// against it, and the tool's verifier and opener checking what they wrote
// (the path of the README's main job); then the verifier and the opener on
// inputs they must refuse, and the tool's own errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "crypto/encrypt.h"
#include "crypto/sign.h"
#include "pemio/pemio.h"
#include "support/network.h"
#include "support/process.h"
#include "testkit/authority.h"
#include "testkit/files.h"
#include "testkit/keys.h"
#include "testkit/opener.h"
#include "text/rfc3339.h"
#include "timestamp/timestamp.h"
#include "vrfy/canonical.h"
#include "vrfy/document.h"

namespace sealwick::testnet {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::BackgroundProgram;
using testing::RunProgram;
using testing::RunResult;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

const char kTool[] = "sealwick-testnet";

using Network = testing::TestNetwork;

// Overlapping matches count too, because the search resumes one character after the last hit: "aa"
// is found twice in "aaa", at 0 and at 1.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Shares one served world among all tests of a suite, since starting it is costly next to a single
// check. The server's log therefore accumulates over the suite, and a test that counts requests
// must compare against an earlier count. Files belong in work_, which each test gets afresh.
class TestnetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net_ = new Network(); }
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
  }
  // SetUpTestSuite only constructs the network; whether it came up is checked here, so that each
  // test fails with the reason instead of running against a dead server.
  void SetUp() override { ASSERT_TRUE(net_->Ready()) << net_->Problem(); }

  static Network* net_;
  TempDir work_;
};

Network* TestnetTest::net_ = nullptr;

TEST_F(TestnetTest, SignVerifyEncryptAndOpenThroughThePrograms) {
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs / "sub");
  WriteFile(docs / "report.txt", "Quarterly report\n");
  WriteFile(docs / "sub" / "data.csv", "a,b\n1,2\n");

  // Without --recursive the file in sub would be left out and the totals below would not reach 2.
  RunResult sign =
      net_->Run("sealwick-sign-dir", {docs.string(), "--recursive", "--profile", "pq"});
  ASSERT_EQ(sign.exitCode, 0) << sign.out << sign.err;
  EXPECT_NE(sign.out.find("2 signed, 0 failed, 2 total"), std::string::npos) << sign.out;

  RunResult verify = net_->Run(kTool, {"verify", docs.string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  for (const char* check :
       {"[OK]   digest and size: SHA-256 ", "[OK]   signer's DID document: ",
        "[OK]   payload proof: Ed25519, #key-1\n", "[OK]   manifest proof: Ed25519, #key-1\n",
        "[OK]   post-quantum manifest proof: ML-DSA-44, #pq-1\n",
        "[OK]   timestamp 1: ", "[OK]   timestamp 2: ", "  verified\n"}) {
    // Two files were signed, so every line must appear once in each report. Finding it just once
    // would mean a check was skipped for one file.
    EXPECT_EQ(count(verify.out, check), 2u) << check << "\n" << verify.out;
  }
  EXPECT_NE(verify.out.find(":tsa:one, key #tsa-2025\n"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find(":tsa:two, key #tsa-2025\n"), std::string::npos) << verify.out;
  EXPECT_TRUE(verify.out.ends_with("2 verified, 0 failed, 2 total\n")) << verify.out;

  // By e-mail to the organisation, whose three keys bring up the menu.
  const std::string envelope = (work_ / "report.txt.enc").string();
  // The last argument is the program's standard input: it answers the key menu with entry 3, the
  // finance key.
  RunResult enc = net_->Run(
      "sealwick-encrypt",
      {(docs / "report.txt").string(), "team@" + net_->Domain(), "--no-tui", "--out", envelope},
      "3\n");
  ASSERT_EQ(enc.exitCode, 0) << enc.out << enc.err;
  EXPECT_NE(enc.out.find("    [1] #active-encrypt           (org key)\n"
                         "    [2] #7c3e9a41-encrypt         (personal \xe2\x80\x94 UUID)\n"
                         "    [3] #finance-encrypt          (dept or personal)\n"),
            std::string::npos)
      << enc.out;
  EXPECT_NE(enc.out.find("Bundling signature"), std::string::npos) << enc.out;

  const fs::path opened = work_ / "opened" / "report.txt";
  fs::create_directories(opened.parent_path());
  // Opening with the finance key also proves that the menu answer took effect, because an envelope
  // sealed to another of the organisation's keys would be refused.
  RunResult open =
      net_->Run(kTool, {"open", envelope, "--key", net_->RecipientKey("org", "finance-encrypt"),
                        "--out", opened.string()});
  ASSERT_EQ(open.exitCode, 0) << open.out << open.err;
  EXPECT_EQ(ReadFile(opened), ReadFile(docs / "report.txt"));
  // The sidecar came back through the bundle and still verifies.
  RunResult again = net_->Run(kTool, {"verify", opened.string()});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;

  // By DID to a recipient with one key: no menu.
  const std::string toAlice = (work_ / "data.enc").string();
  // Alice is taken by position, so this depends on the order of recipients in world.json.
  const std::string alice = net_->World()["recipients"][1]["did"];
  enc = net_->Run("sealwick-encrypt",
                  {(docs / "sub" / "data.csv").string(), alice, "--no-tui", "--out", toAlice});
  ASSERT_EQ(enc.exitCode, 0) << enc.out << enc.err;
  EXPECT_EQ(enc.out.find("Available encryption keys"), std::string::npos) << enc.out;
  // The opened directory already exists from the first envelope; this file only joins it there.
  open = net_->Run(kTool, {"open", toAlice, "--key", net_->RecipientKey("alice", "alice-encrypt"),
                           "--out", (work_ / "opened" / "data.csv").string()});
  ASSERT_EQ(open.exitCode, 0) << open.out << open.err;
  EXPECT_EQ(ReadFile(work_ / "opened" / "data.csv"), ReadFile(docs / "sub" / "data.csv"));
  EXPECT_TRUE(fs::exists(work_ / "opened" / "data.csv.vrfy"));

  // One log line per request, documents and authorities alike.
  const std::string log = net_->Server().Output();
  for (const char* line :
       {" GET /signer/did.json 200\n", " GET /tsa/one/did.json 200\n",
        " POST /tsa/one/timestamp 200\n", " POST /tsa/two/timestamp 200\n",
        " GET /.well-known/did.json 200\n", " GET /users/alice/did.json 200\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// A signed file and its sidecar, copied for each case to change.
struct Signed {
  // Doc is the parsed sidecar in memory. Changing it does nothing on disk until Save is called,
  // while a change to File has to be written directly.
  fs::path File, Sidecar;
  json Doc;
  void Save() const { WriteFile(Sidecar, Doc.dump(2) + "\n"); }
};

// Builds replacement signatures and tokens with the private keys of the test world, so that a case
// can present something correctly signed yet wrong in one respect. It holds only references, so
// the network and the other signed file must outlive it.
struct Forge {
  const Network& net;
  const Signed& other;  // a second signed file

  // A token for the manifest proof of s, signed by a key of the world.
  json Token(const Signed& s, const std::string& did, const std::string& fragment,
             const std::string& keyFile, const std::string& time) const {
    auto key = pemio::LoadEd25519PrivateKey(net.Path(keyFile));
    EXPECT_TRUE(key.has_value());
    // The token's imprint is taken from the manifest proof as it stands in Doc. Signing s again
    // changes that value, so tokens have to be made after Resign, not before.
    const std::string value = s.Doc["manifestProof"]["proofValue"];
    return json::parse(testkit::TestAuthority::Token(did, fragment, *key,
                                                     timestamp::ImprintOf(value).value(),
                                                     "bm9uY2Utbm9uY2Utbm9uYw==", time));
  }
  // Index 0 goes with the key files under keys/tsa-one and index 1 with those under keys/tsa-two.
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
    // The digest, name, size and type are carried over from the old payload, so the new document
    // still describes the same file and only identity and time differ.
    p.DocumentHash = s.Doc["payload"]["documentHash"];
    p.FileName = s.Doc["payload"]["fileName"];
    p.FileSize = s.Doc["payload"]["fileSize"];
    p.MimeType = s.Doc["payload"]["mimeType"];
    p.Timestamp = created;
    auto doc = vrfy::Create(p);
    ASSERT_TRUE(doc.has_value());
    // Replaces the whole document. Anything a case changed in Doc earlier is lost, so Resign comes
    // first.
    s.Doc = json::parse(vrfy::Encode(*doc));
  }
  // A retired-key token of each authority at 2024-06-01, and the sidecar
  // signed just before: a retired authority key counts inside its window.
  void SignedIn2024(Signed& s) const {
    // The edDid identity has no post-quantum key, which is why a sidecar without an ML-DSA-44
    // proof can still verify. The creation time lies 30 seconds before the first token, keeping
    // the order of events plausible.
    Resign(s, net.World()["signer"]["edDid"], "2024-06-01T11:59:30Z");
    // Both tokens fall inside the retired keys' window and are listed earliest first, 12:00:00
    // before 12:00:01.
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
      if (vm.starts_with(Authority(i) + "#")) return k;
    }
    ADD_FAILURE() << "no token of " << Authority(i);
    return 0;
  }
};

// One way to disturb a signed file, with the outcome expected from the verifier. The name becomes
// part of the test's name, so it must be unique and made of letters and digits. The expected text
// is searched for anywhere in the report, so it may be just the start or the middle of a line.
struct VerifyCase {
  const char* name;
  std::function<void(Signed&, const Forge&)> change;
  int exitCode;
  std::string line;  // a line of the report
};

std::string now() {
  return text::FormatMicros(text::Now());
}

const VerifyCase kVerifyCases[] = {
    {"Unchanged", [](Signed&, const Forge&) {}, 0, "  verified"},
    {"FileByteChanged",
     [](Signed& s, const Forge&) {
       // Byte 3 of "Quarterly report\n" is 'r' (0x72), which becomes 's' (0x73). The size stays 17
       // bytes, so only the digest can reveal the change.
       std::string content = ReadFile(s.File);
       content[3] ^= 1;
       WriteFile(s.File, content);
     },
     1, "  [FAIL] digest and size: the file's SHA-256 is "},
    {"FileGrew", [](Signed& s, const Forge&) { WriteFile(s.File, ReadFile(s.File) + "x"); }, 1,
     "  [FAIL] digest and size: "},
    {"PayloadMemberChanged",
     [](Signed& s, const Forge&) {
       // The file itself is untouched and its digest still matches; what breaks is the signature
       // over the payload, which covers the name.
       s.Doc["payload"]["fileName"] = "report-final.txt";
       s.Save();
     },
     1, "  [FAIL] payload proof: the Ed25519 signature does not verify under #key-1"},
    {"ProofByAnotherKey",
     [](Signed& s, const Forge&) {
       auto other = testkit::NewEd25519Key();
       auto doc = vrfy::Parse(s.Sidecar.string());
       // Signs the same canonical bytes the genuine proof covers, so the key is the only thing
       // wrong and the failure cannot come from a difference in content.
       auto canonical = vrfy::CanonicalizeJSON(doc->Payload);
       s.Doc["proof"]["proofValue"] = *crypto::SignEd25519(vrfy::BytesOf(*canonical), other->bytes);
       s.Save();
     },
     1, "  [FAIL] payload proof: the Ed25519 signature does not verify under #key-1"},
    {"ProofNamesAnotherDID",
     [](Signed& s, const Forge& f) {
       // The signature value stays genuine. The verifier must object to the DID named as its
       // maker, before or apart from any check of the signature.
       s.Doc["proof"]["verificationMethod"] = f.Authority(0) + "#tsa-2025";
       s.Save();
     },
     1, "  [FAIL] payload proof: made with "},
    {"PostQuantumProofChanged",
     [](Signed& s, const Forge&) {
       std::string v = s.Doc["pqManifestProof"]["proofValue"];
       // Choosing B where the character was A, and A otherwise, guarantees a real change whatever
       // signature this run produced.
       v[100] = v[100] == 'A' ? 'B' : 'A';
       s.Doc["pqManifestProof"]["proofValue"] = v;
       s.Save();
     },
     1,
     "  [FAIL] post-quantum manifest proof: the ML-DSA-44 signature does not verify under #pq-1"},
    {"PostQuantumProofRemoved",
     [](Signed& s, const Forge&) {
       // The version member stays at 3.0 and still promises the proof, so stripping it cannot pass
       // a file off as one that never had it.
       s.Doc.erase("pqManifestProof");
       s.Save();
     },
     1, "  [FAIL] post-quantum manifest proof: absent, though the version, 3.0, says signed"},
    {"RetiredAuthorityKeyOutsideItsWindow",
     [](Signed& s, const Forge& f) {
       s.Doc["timestampProofs"][0] =
           f.Token(s, f.Authority(0), "tsa-2024", "keys/tsa-one/retired.pem", now());
       s.Save();
     },
     1, "\"tsa-2024\" not valid at "},
    {"RetiredAuthorityKeyInsideItsWindow", [](Signed& s, const Forge& f) { f.SignedIn2024(s); }, 0,
     "2024-06-01T12:00:00Z from "},
    {"TokenOverAnotherSignature",
     [](Signed& s, const Forge& f) {
       // The borrowed token is genuine and properly signed, but its imprint was taken from the
       // manifest proof of other.txt.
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
       // signer is no authority of config.json.
       const std::string signer = s.Doc["did"];
       s.Doc["timestampProofs"][0] =
           f.Token(s, signer, "key-1", "home/keys/signer-ed25519.pem", now());
       s.Save();
     },
     1, ":signer is not an authority config.json names"},
    {"SidecarNotJSON", [](Signed& s, const Forge&) { WriteFile(s.Sidecar, "{\"version\": "); }, 1,
     "  [FAIL] sidecar: failed to parse .vrfy JSON"},
};

// Signs two files once for the whole suite and lets each case work on copies, so the slow signing
// run is not repeated for every row of the table.
class VerifyTest : public TestnetTest, public ::testing::WithParamInterface<VerifyCase> {
 protected:
  static void SetUpTestSuite() {
    // The base set-up has to run first, because signing below goes through net_. Tear-down goes
    // the other way round.
    TestnetTest::SetUpTestSuite();
    signed_ = new TempDir();
    WriteFile(*signed_ / "report.txt", "Quarterly report\n");
    WriteFile(*signed_ / "other.txt", "Another file\n");
    RunResult r = net_->Run("sealwick-sign-dir", {signed_->path().string(), "--profile", "pq"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete signed_;
    TestnetTest::TearDownTestSuite();
  }

  // Copies a file with its sidecar into this test's own directory and parses the copy. The
  // originals in signed_ are shared by all cases and must not be written to.
  Signed copy(const std::string& name) {
    Signed s{work_ / name, work_ / (name + ".vrfy"), {}};
    fs::copy_file(*signed_ / name, s.File);
    fs::copy_file(*signed_ / (name + ".vrfy"), s.Sidecar);
    s.Doc = json::parse(ReadFile(s.Sidecar));
    return s;
  }

  // Holds the signed originals for the life of the suite; treat it as read-only.
  static TempDir* signed_;
};

TempDir* VerifyTest::signed_ = nullptr;

TEST_P(VerifyTest, ReportsEachCheck) {
  const VerifyCase& c = GetParam();
  Signed report = copy("report.txt");
  // A second file signed in the same run, from which a case can borrow parts that are valid
  // elsewhere.
  const Signed other = copy("other.txt");
  c.change(report, Forge{*net_, other});
  // Only the file is named; the verifier has to find the sidecar beside it by appending .vrfy.
  RunResult r = net_->Run(kTool, {"verify", report.File.string()});
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  // An exit code of 0 next to a failed check would be a contradiction, so a passing report may not
  // contain any failure line.
  if (c.exitCode == 0) {
    EXPECT_EQ(count(r.out, "[FAIL]"), 0u) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(All, VerifyTest, ::testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TestnetTest, VerifyTakesFilesSidecarsAndPairs) {
  // Each file contains its own name, so the two digests differ and a swapped sidecar is bound to
  // fail.
  for (const char* name : {"a.txt", "b.txt"}) WriteFile(work_ / name, name);
  // The post-quantum profile: the signer's document lists its ML-DSA-44 key.
  ASSERT_EQ(net_->Run("sealwick-sign-dir", {work_.path().string(), "--profile", "pq"}).exitCode, 0);
  const std::string a = (work_ / "a.txt").string(), b = (work_ / "b.txt").string();
  // An argument ending in .vrfy either stands for its own file or, right after a file, is paired
  // with it. So a, a.vrfy, b gives two reports rather than three, and a followed by b.vrfy gives
  // one report that fails.
  struct {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> reports;  // "file (sidecar)" lines in order
  } cases[] = {
      {{a}, 0, {a + " (" + a + ".vrfy)"}},
      {{b + ".vrfy"}, 0, {b + " (" + b + ".vrfy)"}},
      {{a, a + ".vrfy", b}, 0, {a + " (" + a + ".vrfy)", b + " (" + b + ".vrfy)"}},
      // a file with another file's sidecar
      {{a, b + ".vrfy"}, 1, {a + " (" + b + ".vrfy)"}},
      {{work_.path().string()}, 0, {a + " (" + a + ".vrfy)", b + " (" + b + ".vrfy)"}},
      {{(work_ / "missing.txt").string()}, 1, {(work_ / "missing.txt").string() + " ("}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = net_->Run(kTool, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    size_t at = 0;
    for (const std::string& report : c.reports) {
      // Each search starts from the previous hit, so the reports must appear in the listed order,
      // not merely somewhere in the output. Once one is missing, at is npos and the later searches
      // fail as well.
      at = r.out.find(report, at);
      EXPECT_NE(at, std::string::npos) << report << "\n" << r.out;
    }
  }
}

// An envelope and what it may turn into; each case breaks one thing.
struct OpenCase {
  const char* name;
  // Both strings may be changed in place: envelope holds the sealed bytes, keyFile the path of the
  // private key handed to the opener. A case swaps the path rather than editing the key file,
  // which belongs to the shared world.
  std::function<void(std::string& envelope, std::string& keyFile, const Network&)> change;
  std::string error;
};

// The cases fall into three groups: damaged envelopes, which must fail to open; the wrong key or
// kind of key; and envelopes that open correctly but hold a bundle the opener must refuse.
const OpenCase kOpenCases[] = {
    {"ChangedByte", [](std::string& e, std::string&, const Network&) { e[e.size() / 2] ^= 0x20; },
     "changed or cut short, or "},
    {"Truncated", [](std::string& e, std::string&, const Network&) { e.pop_back(); },
     "changed or cut short, or "},
    {"TooShort", [](std::string& e, std::string&, const Network&) { e.resize(59); },
     "is 59 bytes, too short for an envelope (at least 60)"},
    {"WrongKey",
     [](std::string&, std::string& k, const Network& n) {
       // Both keys belong to the same organisation, so this shows that the key itself is matched
       // and not merely its owner.
       k = n.RecipientKey("org", "active-encrypt");
     },
     "is not the key it was sealed to"},
    {"DeeplyNestedBundle",
     [](std::string& e, std::string& k, const Network&) {
       // Anyone can seal to a public key: a hostile bundle nesting 100,000 levels.
       const std::string deep = std::string(100000, '[') + std::string(100000, ']');
       // The two closing braces end the signature object and the bundle, so the text is
       // well-formed JSON and depth is the only ground for refusing it.
       const std::string bundle =
           R"({"document":{"filename":"a","content":""},"signature":{"x":)" + deep + "}}";
       // The public key is derived from the recipient's private key file, so decryption succeeds
       // and the refusal has to come from reading the bundle.
       auto pair = testkit::X25519KeyPairFromPEM(ReadFile(k));
       auto sealed = crypto::Encrypt(vrfy::BytesOf(bundle), pair->PublicKey);
       e.assign(sealed->begin(), sealed->end());
     },
     "holds no bundle: bundle nests deeper than 64 levels"},
    {"NameWithControlCharacters",
     [](std::string& e, std::string& k, const Network&) {
       // A sender-chosen name that would repaint the terminal and land as a file.
       const std::string bundle = R"({"document":{"filename":"memo\u001b[2J.txt","content":""}})";
       auto pair = testkit::X25519KeyPairFromPEM(ReadFile(k));
       auto sealed = crypto::Encrypt(vrfy::BytesOf(bundle), pair->PublicKey);
       e.assign(sealed->begin(), sealed->end());
     },
     "the bundle names its file \"memo\\x1b[2J.txt\", which is not a plain file name; give "
     "--out"},
    {"NotAnX25519Key",
     [](std::string&, std::string& k, const Network& n) {
       // This is a well-formed private key file, but for signing, so the refusal must rest on the
       // type of key rather than on a parse failure.
       k = n.Path("home/keys/signer-ed25519.pem");
     },
     "holds no X25519 private key"},
};

// Has no suite set-up of its own, so the inherited one runs and this suite gets its own network.
class OpenTest : public TestnetTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, RefusesAndWritesNothing) {
  const OpenCase& c = GetParam();
  WriteFile(work_ / "memo.txt", "Board memo\n");
  ASSERT_EQ(net_->Run("sealwick-sign-dir", {work_.path().string()}).exitCode, 0);
  const fs::path sealed = work_ / "sealed";
  fs::create_directories(sealed);
  // Giving --key finance selects the key by name, so there is no menu and no input to supply.
  RunResult enc =
      net_->Run("sealwick-encrypt", {(work_ / "memo.txt").string(), "team@" + net_->Domain(),
                                     "--key", "finance", "--out", (sealed / "memo.enc").string()});
  ASSERT_EQ(enc.exitCode, 0) << enc.out << enc.err;
  std::string envelope = ReadFile(sealed / "memo.enc");
  std::string key = net_->RecipientKey("org", "finance-encrypt");
  c.change(envelope, key, *net_);
  WriteFile(sealed / "memo.enc", envelope);

  // Without --out the document would go beside the envelope, under its own name.
  RunResult r = net_->Run(kTool, {"open", (sealed / "memo.enc").string(), "--key", key});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  // Nothing may reach standard output on a refusal, neither a success message nor part of the
  // document.
  EXPECT_EQ(r.out, "");
  // Encrypting left memo.enc and memo.meta here. Comparing the whole set catches a leftover under
  // whatever name, including a partial or temporary file.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(sealed)) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"memo.enc", "memo.meta"}));
}

INSTANTIATE_TEST_SUITE_P(All, OpenTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One run verifies every file with each DID document fetched once: the
// server's log shows one GET per document for 2,000 files, from
// sealwick-verify and from the tool's verify alike. The "ed" profile signs
// as a DID without a post-quantum key, so its files verify by default.
TEST_F(TestnetTest, ManyFilesOneFetchPerDocument) {
  constexpr int kFiles = 2000;
  const fs::path dir = work_ / "many";
  fs::create_directories(dir);
  for (int i = 0; i < kFiles; ++i)
    WriteFile(dir / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i) + "\n");
  // No profile is given, so this uses the default one; the check of the sidecar's DID below
  // confirms that it signed as edDid.
  RunResult sign = net_->Run("sealwick-sign-dir", {dir.string()});
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  const json sidecar = json::parse(ReadFile(dir / "f0.txt.vrfy"));
  const std::string edDID = net_->World()["signer"]["edDid"];
  EXPECT_EQ(sidecar["did"], edDID);

  const std::vector<std::string> documents = {"/signer-ed/did.json", "/tsa/one/did.json",
                                              "/tsa/two/did.json"};
  auto gets = [&] {
    std::map<std::string, size_t> n;
    const std::string log = net_->Server().Output();
    // The spaces on both sides make the path match as a whole, so a longer path that merely
    // contains it is not counted.
    for (const std::string& d : documents) n[d] = count(log, " GET " + d + " ");
    return n;
  };
  // The log is read from the server's output as it comes.
  auto settled = [&](const std::map<std::string, size_t>& before) {
    std::map<std::string, size_t> now = gets();
    for (int i = 0; i < 100 && now == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = gets();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return gets();
  };
  for (const std::vector<std::string>& run :
       {std::vector<std::string>{"sealwick-verify", dir.string(), "--quiet"},
        std::vector<std::string>{kTool, "verify", dir.string()}}) {
    SCOPED_TRACE(run[0]);
    // Signing has already fetched documents, as have earlier tests on this server, so only the
    // difference across the run says anything.
    const auto before = gets();
    RunResult r = net_->Run(run[0], {run.begin() + 1, run.end()});
    // The report covers 2,000 files, so only its first 2,000 characters go into a failure message.
    EXPECT_EQ(r.exitCode, 0) << r.out.substr(0, 2000) << r.err;
    if (run[0] == kTool) {
      EXPECT_TRUE(r.out.ends_with("2000 verified, 0 failed, 2000 total\n")) << r.err;
      EXPECT_EQ(count(r.out, "[--]   signer: " + edDID +
                                 " (not pinned: pin with --signer or trustedSigners)\n"),
                2000u);
      EXPECT_EQ(count(r.out, "[--]   post-quantum manifest proof: absent\n"), 2000u);
    } else {
      EXPECT_EQ(r.out, "");
    }
    const auto after = settled(before);
    // Exactly one: a difference of 0 would mean the document was never fetched for this run, and 2
    // or more that it was not reused between files.
    for (const std::string& d : documents) EXPECT_EQ(after.at(d) - before.at(d), 1u) << d;
  }
}

// Covers where the opener puts its output and when it overwrites. The file is never signed here,
// which is why the report mentions that the bundle has no sidecar.
TEST_F(TestnetTest, OpenWritesBesideTheEnvelopeAndReplacesOnlyWithForce) {
  WriteFile(work_ / "plan.txt", "Plan\n");
  const std::string envelope = (work_ / "sealed" / "plan.txt.enc").string();
  fs::create_directories(work_ / "sealed");
  const std::string key = net_->RecipientKey("org", "active-encrypt");
  ASSERT_EQ(net_->Run("sealwick-encrypt", {(work_ / "plan.txt").string(), "team@" + net_->Domain(),
                                           "--key", "active", "--out", envelope})
                .exitCode,
            0);
  // With no --out, the name plan.txt comes from the bundle and the directory from the envelope,
  // not from where the original lay.
  RunResult r = net_->Run(kTool, {"open", envelope, "--key", key});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(work_ / "sealed" / "plan.txt"), "Plan\n");
  EXPECT_NE(r.out.find("no sidecar in the bundle"), std::string::npos) << r.out;

  // Different content marks the existing file, so the checks can tell whether the refused run left
  // it alone and the forced one replaced it.
  WriteFile(work_ / "sealed" / "plan.txt", "kept");
  r = net_->Run(kTool, {"open", envelope, "--key", key});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("plan.txt exists; --force replaces it"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(work_ / "sealed" / "plan.txt"), "kept");
  r = net_->Run(kTool, {"open", envelope, "--key", key, "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(work_ / "sealed" / "plan.txt"), "Plan\n");

  // Direct mode: the raw file, no bundle, no .meta.
  const std::string pub = (work_ / "finance.pub").string();
  // The world keeps the recipient's private key on disk, so the public half is derived from it and
  // written out for --pub.
  WriteFile(pub, testkit::PublicKeyPEM(ReadFile(net_->RecipientKey("org", "finance-encrypt"))));
  const std::string raw = (work_ / "plan.raw.enc").string();
  ASSERT_EQ(
      net_->Run("sealwick-encrypt", {(work_ / "plan.txt").string(), "--pub", pub, "--out", raw})
          .exitCode,
      0);
  // A raw file carries no name, so the output takes the envelope's name without its .enc ending:
  // plan.raw.enc opens as plan.raw.
  r = net_->Run(kTool, {"open", raw, "--key", net_->RecipientKey("org", "finance-encrypt")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("(a raw file)"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(work_ / "plan.raw"), "Plan\n");
}

TEST_F(TestnetTest, ServeRefusesAPortInUse) {
  // The suite's own server is already running from this directory, so a second one asks for the
  // same port and must fail. The message has to point to --port 0 as the way out.
  RunResult r = RunProgram(kTool, {"serve", net_->dir().string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Address already in use"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--port 0"), std::string::npos) << r.err;
}

TEST(TestnetWorldTest, InitWritesAWorldAndRefusesToOverwriteIt) {
  TempDir tmp;
  const fs::path dir = tmp / "world";
  RunResult r = RunProgram(kTool, {"init", dir.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const json world = json::parse(ReadFile(dir / "world.json"));
  const std::string domain = world["domain"];
  EXPECT_NE(r.out.find("team@" + domain), std::string::npos) << r.out;

  // Owner-only key files, wherever they are.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename();
    // Both exempted files sit outside the owner-only rule; every other .pem, in any subdirectory,
    // must satisfy it.
    if (name.ends_with(".pem") && name != "ca.pem" && name != "server.pem") {
      // Masking with perms::all leaves just the nine read, write and execute bits, which must
      // equal 0600: no access for group or others.
      EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << e.path();
    }
  }
  // Checked by itself because its .key ending escapes the .pem test in the loop.
  EXPECT_EQ(fs::status(dir / "home/keys/signer-mldsa44.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const json config = json::parse(ReadFile(dir / "home/config.json"));
  EXPECT_EQ(config["tsa"]["mode"], "required");
  EXPECT_EQ(config["tsa"]["authorities"].size(), 2u);
  EXPECT_EQ(config["profiles"]["pq"]["pqKeyId"], "pq-1");
  EXPECT_EQ(config["emailMap"]["signer@" + domain], "pq");

  // The env file, sourced by a shell.
  RunResult env =
      RunProgram("/bin/sh", {"-c", ". " + (dir / "env").string() +
                                       " && echo $SEALWICK_HOME && echo "
                                       "$SSL_CERT_FILE && echo $SEALWICK_TESTNET_DOMAIN"});
  EXPECT_EQ(env.out,
            (dir / "home").string() + "\n" + (dir / "tls/ca.pem").string() + "\n" + domain + "\n");

  // Keeps the whole text, so that even a partial rewrite by the refused run would show.
  const std::string before = ReadFile(dir / "world.json");
  r = RunProgram(kTool, {"init", dir.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("exists and is not empty; --force replaces a world in it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir / "world.json"), before);

  // A file that init did not create. --force may replace the world around it but must leave this
  // one as it is.
  WriteFile(dir / "notes.txt", "mine");
  r = RunProgram(kTool, {"init", dir.string(), "--force", "--port", "45123"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(json::parse(ReadFile(dir / "world.json"))["port"], 45123);
  EXPECT_EQ(ReadFile(dir / "notes.txt"), "mine");
}

// The first half checks that either signal ends the server in an orderly way. The second checks
// that serving on a new port rewrites the world to match, since clients read the addresses from
// there.
TEST(TestnetWorldTest, ServeStopsOnSignalsAndMovesToAnotherPort) {
  for (int sig : {SIGINT, SIGTERM}) {
    // A fresh network for each signal, because its server is gone once Stop returns.
    Network net;
    ASSERT_TRUE(net.Ready()) << net.Problem();
    // Zero means that the program handled the signal and exited by itself instead of being killed
    // by it.
    EXPECT_EQ(net.Server().Stop(sig), 0) << net.Server().Output();
    EXPECT_NE(
        net.Server().Output().find(sig == SIGINT ? "Stopped (SIGINT).\n" : "Stopped (SIGTERM).\n"),
        std::string::npos);
  }

  TempDir tmp;
  const fs::path dir = tmp / "world";
  ASSERT_EQ(RunProgram(kTool, {"init", dir.string()}).exitCode, 0);
  const json before = json::parse(ReadFile(dir / "world.json"));
  BackgroundProgram server(kTool, {"serve", dir.string(), "--port", "0"});
  // world.json is read only after this line has been printed. Reading sooner could still give the
  // old port.
  ASSERT_TRUE(server.WaitFor("Stop with Ctrl-C")) << server.Output();
  const json after = json::parse(ReadFile(dir / "world.json"));
  EXPECT_NE(after["port"], before["port"]);
  EXPECT_NE(server.Output().find("Moved the world from port"), std::string::npos);
  const std::string config = ReadFile(dir / "home/config.json");
  EXPECT_NE(config.find(after["url"].get<std::string>() + "/tsa/one/timestamp"), std::string::npos)
      << config;
  // The added slash ends the port number. Without it, an old port 4512 would seem to be present
  // inside a new port 45123.
  EXPECT_EQ(config.find(before["url"].get<std::string>() + "/"), std::string::npos) << config;
}

// Mistakes in the arguments exit with 2, whereas a refused or failed operation in the tests above
// exits with 1, so scripts can tell the two apart. Each message must name the argument at fault.
TEST(TestnetWorldTest, RejectedArguments) {
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "Usage: sealwick-testnet <command>"},
      {{"launch"}, "Error: unknown command \"launch\""},
      {{"init"}, "Error: init takes one argument"},
      {{"init", "x", "--port", "70000"}, "Error: --port \"70000\" is not a port number"},
      {{"serve", "x", "--latency", "soon"}, "Error: --latency \"soon\" is not a number"},
      {{"open", "x.enc"}, "Error: open needs --key"},
      {{"verify"}, "Error: verify needs a file"},
  };
  for (const auto& c : cases) {
    RunResult r = RunProgram(kTool, c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Help that was asked for is a success and goes to standard output, unlike the usage text for an
  // empty command line, which goes to standard error with exit code 2.
  RunResult help = RunProgram(kTool, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("not a program of the suite"), std::string::npos);
}

}  // namespace
}  // namespace sealwick::testnet
