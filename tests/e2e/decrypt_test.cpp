// SPDX-License-Identifier: Apache-2.0
// sealwick-decrypt through the built program against a served test network:
// round trips of bundles (signed and not) and direct-mode envelopes of
// several sizes, each document byte for byte and a bundled sidecar verified;
// the refusal table (wrong key, a changed byte in each region, cut or grown
// envelopes, hostile bundles and names, outputs in the way), each writing
// nothing; the .meta and --raw deciding what the plaintext is; standard
// output; the profile's key; and a sidecar that does not verify.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "crypto/encrypt.h"
#include "support/network.h"
#include "support/process.h"
#include "testkit/files.h"
#include "testkit/keys.h"
#include "testkit/opener.h"
#include "version/version.h"
#include "vrfy/canonical.h"

namespace sealwick::decryptor {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

const char kProgram[] = "sealwick-decrypt";

// What a directory holds: name -> content.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename()] = ReadFile(e.path());
  return out;
}

std::string bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

class DecryptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net_ = new testing::TestNetwork(); }
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(net_->Ready()) << net_->Problem(); }

  std::string financeKey() const { return net_->RecipientKey("org", "finance-encrypt"); }

  // name in work_/src, signed when asked, sealed to the finance key into
  // work_/sealed/<name>.enc (with its .meta for a bundle).
  fs::path seal(const std::string& name, const std::string& content, bool sign, bool direct) {
    const fs::path src = work_ / "src";
    fs::create_directories(src);
    fs::create_directories(work_ / "sealed");
    fs::remove_all(src);
    fs::create_directories(src);
    WriteFile(src / name, content);
    if (sign) {
      RunResult r = net_->Run("sealwick-sign-dir", {src.string(), "--profile", "pq"});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    const fs::path out = work_ / "sealed" / (name + ".enc");
    RunResult r;
    if (direct) {
      const fs::path pub = work_ / "finance.pub";
      WriteFile(pub, testkit::PublicKeyPEM(ReadFile(financeKey())));
      r = net_->Run("sealwick-encrypt",
                    {(src / name).string(), "--pub", pub.string(), "--out", out.string()});
    } else {
      r = net_->Run("sealwick-encrypt", {(src / name).string(), "team@" + net_->Domain(), "--key",
                                         "finance", "--out", out.string()});
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return out;
  }

  // A plaintext sealed by hand to the finance key, as anyone could.
  fs::path sealRaw(const std::string& plaintext, const std::string& name, bool withMeta) {
    fs::create_directories(work_ / "sealed");
    auto pair = testkit::X25519KeyPairFromPEM(ReadFile(financeKey()));
    auto sealed = crypto::Encrypt(vrfy::BytesOf(plaintext), pair->PublicKey);
    const fs::path out = work_ / "sealed" / name;
    WriteFile(out, std::string(sealed->begin(), sealed->end()));
    if (withMeta) {
      std::string base = out.string();
      base.resize(base.size() - 4);
      WriteFile(base + ".meta", R"({"version":"2.0","algorithm":"X25519-HKDF-AES256GCM-v1"})");
    }
    return out;
  }

  RunResult decrypt(const std::vector<std::string>& args) const {
    return net_->Run(kProgram, args);
  }

  static testing::TestNetwork* net_;
  TempDir work_;
};

testing::TestNetwork* DecryptTest::net_ = nullptr;

TEST_F(DecryptTest, RoundTrips) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{(3 << 20) + 1}}) {
    const std::string content = bytes(size);
    struct {
      const char* kind;
      bool sign, direct;
    } kinds[] = {{"signed bundle", true, false}, {"bundle", false, false}, {"direct", false, true}};
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(k.kind) + ", " + std::to_string(size) + " bytes");
      fs::remove_all(work_ / "sealed");
      const fs::path envelope = seal("data.bin", content, k.sign, k.direct);
      RunResult r = decrypt({envelope.string(), "--key", financeKey()});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      // Beside the envelope: the bundle's name, or the envelope's without .enc.
      EXPECT_EQ(ReadFile(work_ / "sealed" / "data.bin"), content);
      if (!testing::UnderWine()) {  // Windows has no mode bits to set
        EXPECT_EQ(fs::status(work_ / "sealed" / "data.bin").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
      }
      if (k.direct) {
        EXPECT_NE(r.out.find(" (a raw file)\n  file:     "), std::string::npos) << r.out;
      } else {
        EXPECT_NE(r.out.find(" (a bundle)\n  from:     did:web:"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n  to:       did:web:" + net_->Domain() +
                             " (#finance-encrypt) claimed by .meta\n"),
                  std::string::npos)
            << r.out;
      }
      if (k.sign) {
        EXPECT_TRUE(fs::exists(work_ / "sealed" / "data.bin.vrfy"));
        EXPECT_NE(r.out.find("Signature:\n"), std::string::npos) << r.out;
        EXPECT_TRUE(r.out.ends_with("  verified\n")) << r.out;
        // The sidecar written verifies on its own too.
        RunResult v = net_->Run("sealwick-verify", {(work_ / "sealed" / "data.bin").string()});
        EXPECT_EQ(v.exitCode, 0) << v.out;
      } else if (!k.direct) {
        EXPECT_TRUE(r.out.ends_with("  no sidecar in the bundle\n")) << r.out;
        EXPECT_FALSE(fs::exists(work_ / "sealed" / "data.bin.vrfy"));
      }
      // To standard output: the document alone there, the report on standard error.
      r = decrypt({envelope.string(), "--key", financeKey(), "--out", "-"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(r.out == content) << r.out.size() << " bytes on standard output";
      EXPECT_NE(r.err.find(" standard output (" + std::to_string(size) + " bytes)\n"),
                std::string::npos)
          << r.err;
    }
  }
}

// One envelope of a signed bundle and what may break it; every case is
// refused with exit 2 and leaves the directory as it was.
struct Refusal {
  const char* name;
  std::function<void(std::string& envelope, std::string& key, const fs::path& sealed,
                     const testing::TestNetwork&)>
      change;
  std::string error;
};

std::string hostile(const std::string& filename, const std::string& more = "") {
  return R"({"document":{"filename":)" + nlohmann::json(filename).dump() + R"(,"content":"aGk="})" +
         more + "}";
}

const Refusal kRefusals[] = {
    {"WrongKey",
     [](std::string&, std::string& k, const fs::path&, const testing::TestNetwork& n) {
       k = n.RecipientKey("org", "active-encrypt");
     },
     "is not the key it was sealed to"},
    {"NotAnX25519Key",
     [](std::string&, std::string& k, const fs::path&, const testing::TestNetwork& n) {
       k = n.Path("home/keys/signer-ed25519.pem");
     },
     "holds no X25519 private key"},
    {"EphemeralKeyByte",
     [](std::string& e, std::string&, const fs::path&, const testing::TestNetwork&) {
       e[5] ^= 0x01;
     },
     "is not the key it was sealed to"},
    {"NonceByte",
     [](std::string& e, std::string&, const fs::path&, const testing::TestNetwork&) {
       e[40] ^= 0x80;
     },
     "authentication tag mismatch"},
    {"FirstCiphertextByte",
     [](std::string& e, std::string&, const fs::path&, const testing::TestNetwork&) {
       e[44] ^= 0x01;
     },
     "authentication tag mismatch"},
    {"MiddleCiphertextByte",
     [](std::string& e, std::string&, const fs::path&, const testing::TestNetwork&) {
       e[e.size() / 2] ^= 0x20;
     },
     "authentication tag mismatch"},
    {"LastCiphertextByte",
     [](std::string& e, std::string&, const fs::path&, const testing::TestNetwork&) {
       e[e.size() - 17] ^= 0x01;
     },
     "authentication tag mismatch"},
    {"TagByte",
     [](std::string& e, std::string&, const fs::path&, const testing::TestNetwork&) {
       e.back() ^= 0x01;
     },
     "authentication tag mismatch"},
    {"Truncated",
     [](std::string& e, std::string&, const fs::path&, const testing::TestNetwork&) {
       e.pop_back();
     },
     "it was changed or cut short"},
    {"CutToHalf",
     [](std::string& e, std::string&, const fs::path&, const testing::TestNetwork&) {
       e.resize(e.size() / 2);
     },
     "it was changed or cut short"},
    {"TooShort",
     [](std::string& e, std::string&, const fs::path&, const testing::TestNetwork&) {
       e.resize(59);
     },
     "is 59 bytes, too short for an envelope (at least 60)"},
    {"ByteAppended",
     [](std::string& e, std::string&, const fs::path&, const testing::TestNetwork&) { e += 'x'; },
     "it was changed or cut short"},
    {"DocumentInTheWay",
     [](std::string&, std::string&, const fs::path& sealed, const testing::TestNetwork&) {
       WriteFile(sealed / "memo.txt", "kept");
     },
     "memo.txt exists; --force replaces it"},
    {"SidecarInTheWay",
     [](std::string&, std::string&, const fs::path& sealed, const testing::TestNetwork&) {
       WriteFile(sealed / "memo.txt.vrfy", "kept");
     },
     "memo.txt.vrfy exists; --force replaces it"},
    {"DirectoryInTheWay",
     [](std::string&, std::string&, const fs::path& sealed, const testing::TestNetwork&) {
       fs::create_directories(sealed / "memo.txt");
     },
     "memo.txt exists and is not a regular file"},
};

class RefusalTest : public DecryptTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, WritesNothing) {
  const Refusal& c = GetParam();
  const fs::path envelopePath = seal("memo.txt", "Board memo\n", true, false);
  std::string envelope = ReadFile(envelopePath), key = financeKey();
  const fs::path sealed = work_ / "sealed";
  c.change(envelope, key, sealed, *net_);
  WriteFile(envelopePath, envelope);
  const auto before = listing(sealed);
  RunResult r = decrypt({envelopePath.string(), "--key", key});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(listing(sealed), before);
  // The same to standard output: nothing reaches it.
  if (std::string(c.name).find("InTheWay") == std::string::npos) {
    r = decrypt({envelopePath.string(), "--key", key, "--out", "-"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(All, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecryptTest, HostileBundlesWriteNothing) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const struct {
    const char* name;
    std::string plaintext;
    std::string error;
  } cases[] = {
      {"ParentDirectory", hostile("../escape.txt"), "which is not a plain file name; give --out"},
      {"Subdirectory", hostile("sub/x.txt"), "which is not a plain file name"},
      {"Backslash", hostile("a\\b.txt"), "which is not a plain file name"},
      {"DotDot", hostile(".."), "which is not a plain file name"},
      {"Empty", hostile(""), "which is not a plain file name"},
      {"TerminalEscape", hostile("x\x1b]0;pwned\x07.txt"), "which is not a plain file name"},
      {"C1Control",
       hostile("x\xc2\x9b"
               "2J.txt"),
       "which is not a plain file name"},
      {"BidiOverride", hostile("invoice\xe2\x80\xaetxt.exe"), "which is not a plain file name"},
      {"DeepSignature", hostile("a.txt", R"(,"signature":{"x":)" + deep + "}"),
       "holds no bundle: bundle nests deeper than 64 levels"},
      {"ExtraMember", hostile("a.txt", R"(,"mode":"0777")"),
       "\"mode\" that is not part of the format"},
      {"DuplicateDocument", hostile("a.txt", R"(,"document":{"filename":"b","content":""})"),
       "has the member \"document\" twice"},
      {"ContentNotBase64", R"({"document":{"filename":"a","content":"a*=="}})",
       "the content is not Base64"},
      {"ContentCutShort", R"({"document":{"filename":"a","content":"aGk"}})",
       "the content's Base64 is cut short"},
      {"TrailingData", hostile("a.txt") + " {}", "the bundle has more after its end"},
      {"SignatureNotAnObject", hostile("a.txt", R"(,"signature":[1])"),
       "the bundle's \"signature\" is not an object"},
      {"NotJSON", "plain text", "holds no bundle: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_ / "sealed");
    const fs::path envelope = sealRaw(c.plaintext, "x.enc", /*withMeta=*/true);
    const auto before = listing(work_ / "sealed");
    RunResult r = decrypt({envelope.string(), "--key", financeKey()});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(work_ / "sealed"), before);
  }
  // An unsafe name with --out: written where the recipient said.
  fs::remove_all(work_ / "sealed");
  const fs::path envelope = sealRaw(hostile("../escape.txt"), "x.enc", true);
  RunResult r = decrypt({envelope.string(), "--key", financeKey(), "--out",
                         (work_ / "sealed" / "safe.txt").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(work_ / "sealed" / "safe.txt"), "hi");
  EXPECT_FALSE(fs::exists(work_ / "escape.txt"));
}

TEST_F(DecryptTest, TheMetaAndRawDecideWhatThePlaintextIs) {
  // A direct-mode file that happens to be a bundle.
  const std::string shaped = hostile("planted.txt");
  fs::path envelope = sealRaw(shaped, "notes.json.enc", /*withMeta=*/false);
  RunResult r = decrypt({envelope.string(), "--key", financeKey(), "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(work_ / "sealed" / "notes.json"), shaped);
  EXPECT_FALSE(fs::exists(work_ / "sealed" / "planted.txt"));
  // Without --raw and without a .meta, what reads as a bundle is one.
  r = decrypt({envelope.string(), "--key", financeKey()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(work_ / "sealed" / "planted.txt"), "hi");
  // A .meta beside an envelope whose plaintext is no bundle: refused.
  fs::remove_all(work_ / "sealed");
  envelope = sealRaw("just text", "t.enc", /*withMeta=*/true);
  r = decrypt({envelope.string(), "--key", financeKey()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("has " + (work_ / "sealed" / "t.meta").string() +
                       " beside it but holds no bundle: "),
            std::string::npos)
      << r.err;
  // A .meta naming another scheme: refused before anything is read.
  WriteFile(work_ / "sealed" / "t.meta", R"({"algorithm":"RSA-OAEP"})");
  r = decrypt({envelope.string(), "--key", financeKey()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("names the algorithm \"RSA-OAEP\""), std::string::npos) << r.err;
}

TEST_F(DecryptTest, ForceReplacesAndASidecarThatFailsGivesExit1) {
  // The file changed after it was signed: the bundle carries a sidecar that
  // does not match the document.
  const fs::path src = work_ / "src";
  fs::create_directories(src);
  WriteFile(src / "plan.txt", "Plan A\n");
  ASSERT_EQ(net_->Run("sealwick-sign-dir", {src.string(), "--profile", "pq"}).exitCode, 0);
  WriteFile(src / "plan.txt", "Plan B\n");
  fs::create_directories(work_ / "sealed");
  const std::string envelope = (work_ / "sealed" / "plan.enc").string();
  ASSERT_EQ(net_->Run("sealwick-encrypt", {(src / "plan.txt").string(), "team@" + net_->Domain(),
                                           "--key", "finance", "--out", envelope})
                .exitCode,
            0);
  RunResult r = decrypt({envelope, "--key", financeKey()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(ReadFile(work_ / "sealed" / "plan.txt"), "Plan B\n");
  EXPECT_NE(r.out.find("  [FAIL] digest and size: the file's SHA-256 is "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  NOT VERIFIED: 1 check failed\n"), std::string::npos) << r.out;

  WriteFile(work_ / "sealed" / "plan.txt", "edited");
  r = decrypt({envelope, "--key", financeKey(), "--no-verify"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(ReadFile(work_ / "sealed" / "plan.txt"), "edited");
  r = decrypt({envelope, "--key", financeKey(), "--no-verify", "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(work_ / "sealed" / "plan.txt"), "Plan B\n");
  EXPECT_NE(r.out.find("The signature was not verified (--no-verify).\n"), std::string::npos);
}

// Two runs naming one output at once, without --force: exactly one takes
// the name and the other fails on it, whichever comes first, and the
// document is the winner's whole.
TEST_F(DecryptTest, TwoRunsNamingOneOutputOneSucceeds) {
  const std::string contents[] = {"first", "second"};
  const fs::path envelopes[] = {
      sealRaw(R"({"document":{"filename":"same.txt","content":"Zmlyc3Q="}})", "one.enc", false),
      sealRaw(R"({"document":{"filename":"same.txt","content":"c2Vjb25k"}})", "two.enc", false)};
  const fs::path same = work_ / "sealed" / "same.txt";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    fs::remove(same);
    RunResult results[2];
    std::thread other([&] {
      results[1] = decrypt({envelopes[1].string(), "--key", financeKey()});
    });
    results[0] = decrypt({envelopes[0].string(), "--key", financeKey()});
    other.join();
    ASSERT_EQ((results[0].exitCode == 0) + (results[1].exitCode == 0), 1)
        << results[0].err << results[1].err;
    const int winner = results[0].exitCode == 0 ? 0 : 1;
    EXPECT_EQ(results[1 - winner].exitCode, 2);
    EXPECT_NE(results[1 - winner].err.find("same.txt exists; --force replaces it"),
              std::string::npos)
        << results[1 - winner].err;
    EXPECT_EQ(ReadFile(same), contents[winner]);
  }
}

TEST_F(DecryptTest, TheProfilesKeyAndTheCommandLine) {
  const fs::path envelope = seal("memo.txt", "Board memo\n", false, false);
  // A configuration home whose profile holds the recipient's key.
  const fs::path home = work_ / "home";
  fs::create_directories(home);
  WriteFile(home / "config.json",
            nlohmann::json{{"version", "3.5"},
                           {"activeProfile", "finance"},
                           {"profiles",
                            {{"finance",
                              {{"did", "did:web:" + net_->Domain()},
                               {"keyId", "key-1"},
                               {"privateKeyPath", (home / "none.pem").string()},
                               {"encryptKeyId", "finance-encrypt"},
                               {"encryptKeyPath", financeKey()}}}}}}
                .dump());
  auto env = net_->Env();
  env["SEALWICK_HOME"] = home.string();
  RunResult r = testing::RunProgram(kProgram, {envelope.string()}, env);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(work_ / "sealed" / "memo.txt"), "Board memo\n");
  r = testing::RunProgram(kProgram, {envelope.string(), "--profile", "nobody", "--force"}, env);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Error: "), std::string::npos);

  env["SEALWICK_HOME"] = (work_ / "empty").string();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {{"--version"}, 0, std::string("sealwick-decrypt v") + version::kSuite + "\n", ""},
      {{envelope.string()}, 2, "", "no configuration at "},
      // A missing envelope is said before the missing configuration.
      {{(work_ / "nothing.enc").string()},
       2,
       "",
       "Error: cannot read " + (work_ / "nothing.enc").string() + ": No such file or directory\n"},
      {{}, 2, "", "Usage: sealwick-decrypt <file.enc> [flags]\n"},
      {{envelope.string(), envelope.string(), "--key", financeKey()}, 2, "", "Usage: "},
      {{envelope.string(), "--bogus"}, 2, "", "Usage: "},
      {{envelope.string(), "--key", (work_ / "missing.pem").string()},
       2,
       "",
       "Error: cannot read "},
  };
  for (const auto& c : cases) {
    r = testing::RunProgram(kProgram, c.args, env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// A signed document replaced with --force by one without a sidecar (a bundle
// without one, or a direct-mode file) takes its stale sidecar with it, and
// the report says so; without --force both stay.
TEST_F(DecryptTest, AReplacementWithoutASidecarRemovesTheStaleOne) {
  const fs::path sealed = work_ / "sealed";
  const fs::path document = sealed / "memo.txt", stale = sealed / "memo.txt.vrfy";
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "bundle");
    const fs::path signedOne = seal("memo.txt", "Signed memo\n", true, false);
    RunResult r = decrypt({signedOne.string(), "--key", financeKey(), "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(fs::exists(stale));
    const fs::path unsignedOne = seal("memo.txt", "Unsigned memo\n", false, direct);
    if (direct) fs::remove(sealed / "memo.txt.meta");  // the signed bundle's
    r = decrypt({unsignedOne.string(), "--key", financeKey()});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(ReadFile(document), "Signed memo\n");
    EXPECT_TRUE(fs::exists(stale));
    r = decrypt({unsignedOne.string(), "--key", financeKey(), "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(document), "Unsigned memo\n");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_NE(r.out.find("  removed:  " + stale.string() + " (it signed the document replaced)\n"),
              std::string::npos)
        << r.out;
  }
  // A document new in the run leaves a sidecar already there alone (nothing
  // was replaced), and the report names nothing removed.
  fs::remove(document);
  WriteFile(stale, "not ours");
  RunResult r = decrypt({(sealed / "memo.txt.enc").string(), "--key", financeKey()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(stale), "not ours");
  EXPECT_EQ(r.out.find("removed:"), std::string::npos) << r.out;
  // A link there is refused as at any output name, before the document goes.
  if (testing::UnderWine()) return;  // no links to make
  fs::remove(stale);
  fs::create_symlink("memo.txt.enc", stale);
  r = decrypt({(sealed / "memo.txt.enc").string(), "--key", financeKey(), "--force"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(stale.string() + " is a symbolic link"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_symlink(stale));
}

// A key file group or others may read opens the envelope with the warning
// sign-dir gives for its own key; an owner-only one without.
TEST_F(DecryptTest, AKeyOthersMayReadIsWarnedAbout) {
  const fs::path envelope = seal("memo.txt", "Board memo\n", false, false);
  const fs::path key = work_ / "finance.pem";
  fs::copy_file(financeKey(), key);
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  RunResult r = decrypt({envelope.string(), "--key", key.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "Warning: private key " + key.string() +
                       " is readable by group or others (mode " +
                       // Windows tells only whether anyone but the owner may read.
                       (testing::UnderWine() ? "0644" : "0604") +
                       "); it should be readable by its owner only (chmod 600)\n");
  // The network's own key is its owner's alone (on Windows too).
  r = decrypt({envelope.string(), "--key", financeKey(), "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

// An envelope far larger than the memory the program may have streams
// through to its verdict: the testnet's opener once read it whole and died
// for want of memory.
TEST_F(DecryptTest, AnEnvelopeLargerThanItsMemoryStreams) {
#ifdef SEALWICK_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  // A real envelope's header (a usable ephemeral key), then 640 MiB of
  // zeros that will not authenticate.
  const std::string header =
      ReadFile(seal("small.txt", "x", false, true)).substr(0, crypto::kEnvelopeHeaderSize);
  const fs::path envelope = work_ / "big.enc";
  WriteFile(envelope, header);
  fs::resize_file(envelope, uint64_t{640} << 20);  // sparse
  const std::string limit = "--as=" + std::to_string(uint64_t{512} << 20);
  const struct {
    std::string program;
    std::vector<std::string> args;
    int exitCode;
  } runs[] = {
      {"sealwick-decrypt", {envelope.string(), "--key", financeKey(), "--raw"}, 2},
      {"sealwick-testnet", {"open", envelope.string(), "--key", financeKey()}, 1},
  };
  for (const auto& run : runs) {
    std::vector<std::string> args = {limit, (testing::BinDir() / run.program).string()};
    args.insert(args.end(), run.args.begin(), run.args.end());
    RunResult r = testing::RunProgram("/usr/bin/prlimit", args, net_->Env());
    EXPECT_EQ(r.exitCode, run.exitCode) << run.program << ": " << r.err;
    EXPECT_NE(r.err.find("authentication tag mismatch"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(work_ / "big"));
  }
}

TEST_F(DecryptTest, RefusesToWriteTheDocumentToATerminal) {
  SKIP_UNDER_WINE(testing::wine::kTerminal);
  const fs::path envelope = seal("memo.txt", "Board memo\n", false, false);
  testing::TerminalRun t =
      testing::RunOnTerminal(kProgram, {envelope.string(), "--key", financeKey(), "--out", "-"});
  EXPECT_EQ(t.exitCode, 2) << t.shown;
  EXPECT_NE(t.shown.find("standard output is a terminal"), std::string::npos) << t.shown;
  EXPECT_EQ(t.shown.find("Board memo"), std::string::npos) << t.shown;
}

// A link at an output name, /dev/stdout among them, is refused with or
// without --force: the link stays and the file it names keeps its content.
TEST_F(DecryptTest, LinksAtOutputNamesAreRefused) {
  SKIP_UNDER_WINE(testing::wine::kNotFiles);
  const fs::path envelope = seal("memo.txt", "Board memo\n", false, false);
  const fs::path sealed = work_ / "sealed";
  WriteFile(sealed / "other.txt", "kept");
  fs::create_symlink("other.txt", sealed / "memo.txt");
  struct Case {
    std::vector<std::string> Args;
    std::string Name;  // the link the error names
  };
  std::vector<Case> cases;
  for (const bool force : {false, true}) {
    std::vector<std::string> args = {envelope.string(), "--key", financeKey()};
    if (force) args.push_back("--force");
    cases.push_back({args, (sealed / "memo.txt").string()});
    if (fs::is_symlink("/dev/stdout")) {
      args.insert(args.end(), {"--out", "/dev/stdout"});
      cases.push_back({args, "/dev/stdout"});
    }
  }
  for (const Case& c : cases) {
    RunResult r = decrypt(c.Args);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(
        r.err.find(c.Name + " is a symbolic link; it is neither replaced nor written through"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(fs::read_symlink(sealed / "memo.txt"), "other.txt");
    EXPECT_EQ(ReadFile(sealed / "other.txt"), "kept");
  }
}

// "-" on both sides: the envelope through pipes (direct mode and a signed
// bundle named by --name), every report line on standard error while the
// envelope or document has standard output alone; a file named "-" reached
// as ./-.
TEST_F(DecryptTest, StandardStreamsOnBothSides) {
  const std::string content = bytes((1 << 20) + 7);
  const fs::path pub = work_ / "finance.pub";
  WriteFile(pub, testkit::PublicKeyPEM(ReadFile(financeKey())));
  // The signed sidecar of memo.txt is not beside standard input: a bundle
  // from a pipe carries none. Its document name comes from --name.
  const struct {
    const char* name;
    std::vector<std::string> encrypt;
    std::string warning;  // on standard error
    const char* opened;
  } cases[] = {
      {"Direct",
       {"-", "--pub", pub.string(), "--out", "-"},
       "Encrypted: standard output (",
       "a raw file"},
      {"Bundle",
       {"-", "team@" + net_->Domain(), "--key", "finance", "--name", "memo.txt", "--out", "-"},
       "Warning: the envelope went to standard output; no .meta was written\n",
       "a bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult sealed = net_->Run("sealwick-encrypt", c.encrypt, content);
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    EXPECT_GE(sealed.out.size(), content.size() + crypto::kEnvelopeOverhead);
    EXPECT_NE(sealed.err.find(c.warning), std::string::npos) << sealed.err;
    EXPECT_FALSE(fs::exists("-.meta"));
    // The envelope from a pipe, the document to one.
    RunResult opened = net_->Run(kProgram, {"-", "--key", financeKey(), "--out", "-"}, sealed.out);
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_TRUE(opened.out == content) << opened.out.size();
    EXPECT_NE(opened.err.find(std::string("Opened standard input (") + c.opened + ")\n"),
              std::string::npos)
        << opened.err;
    // And to a file.
    const fs::path doc = work_ / (std::string(c.name) + ".out");
    opened = net_->Run(kProgram, {"-", "--key", financeKey(), "--out", doc.string()}, sealed.out);
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_TRUE(ReadFile(doc) == content);
  }

  // ./- is the file named "-", on both sides.
  const fs::path dir = work_ / "dash";
  fs::create_directories(dir);
  WriteFile(dir / "-", "a file named dash\n");
  RunResult r = testing::RunProgram(
      "sealwick-encrypt", {"./-", "--pub", pub.string(), "--out", "./-.enc"}, net_->Env(), dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::rename(dir / "-.enc", dir / "-");
  r = testing::RunProgram(kProgram, {"./-", "--key", financeKey(), "--out", "plain.txt"},
                          net_->Env(), dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "plain.txt"), "a file named dash\n");
}

// What the streams refuse, with exit 2 and nothing read or written: an input
// "-" without --out, a bundle from standard input without --name, an
// envelope to a terminal.
TEST_F(DecryptTest, StandardStreamRefusals) {
  const fs::path pub = work_ / "finance.pub";
  WriteFile(pub, testkit::PublicKeyPEM(ReadFile(financeKey())));
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"sealwick-encrypt",
       {"-", "--pub", pub.string()},
       "Error: reading standard input needs --out"},
      {"sealwick-encrypt",
       {"-", "team@" + net_->Domain(), "--out", (work_ / "x.enc").string()},
       "Error: standard input needs --name"},
      {"sealwick-encrypt",
       {"-", "team@" + net_->Domain(), "--name", "../x", "--out", "-"},
       "Error: --name \"../x\" is not a plain file name"},
      {"sealwick-decrypt",
       {"-", "--key", financeKey()},
       "Error: reading the envelope from standard input needs --out"},
  };
  for (const auto& c : cases) {
    RunResult r = net_->Run(c.program, c.args, "input");
    EXPECT_EQ(r.exitCode, 2) << c.program << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(work_ / "x.enc"));
  SKIP_UNDER_WINE(testing::wine::kTerminal);
  WriteFile(work_ / "memo.txt", "Board memo\n");
  testing::TerminalRun t = testing::RunOnTerminal(
      "sealwick-encrypt", {(work_ / "memo.txt").string(), "--pub", pub.string(), "--out", "-"});
  EXPECT_EQ(t.exitCode, 2) << t.shown;
  EXPECT_NE(t.shown.find("standard output is a terminal"), std::string::npos) << t.shown;
}

// The .meta's sender is a claim: it stands as "signed the bundled document"
// only when the bundled signature verifies and is by that DID; an edited
// sender, or one beside an unsigned bundle, is shown as claimed.
TEST_F(DecryptTest, TheMetaSenderIsAClaim) {
  const fs::path envelope = seal("memo.txt", "Board memo\n", true, false);
  const fs::path meta = work_ / "sealed" / "memo.txt.meta";
  nlohmann::json record = nlohmann::json::parse(ReadFile(meta));
  const std::string signer = net_->World()["signer"]["did"].get<std::string>();
  const struct {
    const char* name;
    std::string sender;
    std::string line;
  } cases[] = {
      {"TheSigner", signer, "  from:     " + signer},
      {"Edited", "did:web:ceo.example.org", "  from:     did:web:ceo.example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record["sender"] = c.sender;
    record["senderKeyId"] = "";
    WriteFile(meta, record.dump());
    RunResult r = decrypt({envelope.string(), "--key", financeKey(), "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const bool signs = c.sender == signer;
    EXPECT_NE(r.out.find(c.line + (signs ? " (signed the bundled document)\n"
                                         : " claimed by .meta (not verified)\n")),
              std::string::npos)
        << r.out;
    // --json keeps the claim and the proven sender apart.
    r = decrypt({envelope.string(), "--key", financeKey(), "--force", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["claimedSender"], c.sender);
    EXPECT_EQ(report["sender"], signs ? signer : "");
    EXPECT_EQ(report["signature"]["verified"], true);
  }
  // The same sender beside an unsigned bundle is a claim too.
  const fs::path unsigned_ = seal("note.txt", "note\n", false, false);
  const fs::path noteMeta = work_ / "sealed" / "note.txt.meta";
  record = nlohmann::json::parse(ReadFile(noteMeta));
  record["sender"] = signer;
  WriteFile(noteMeta, record.dump());
  RunResult r = decrypt({unsigned_.string(), "--key", financeKey()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  from:     " + signer), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" claimed by .meta (not verified)\n"), std::string::npos) << r.out;
}

// A signed report.txt bundled as approved-final.txt: written under the
// bundle's name, but the signed name is shown and it is not verified.
TEST_F(DecryptTest, ABundleNameThatIsNotTheSignedName) {
  const fs::path src = work_ / "src";
  fs::create_directories(src);
  WriteFile(src / "report.txt", "Q3 report\n");
  ASSERT_EQ(net_->Run("sealwick-sign-dir", {src.string(), "--profile", "pq"}).exitCode, 0);
  fs::create_directories(work_ / "sealed");
  const std::string envelope = (work_ / "sealed" / "approved.enc").string();
  RunResult r = net_->Run("sealwick-encrypt",
                          {(src / "report.txt").string(), "team@" + net_->Domain(), "--key",
                           "finance", "--name", "approved-final.txt", "--out", envelope});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = decrypt({envelope, "--key", financeKey()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(ReadFile(work_ / "sealed" / "approved-final.txt"), "Q3 report\n");
  EXPECT_NE(r.out.find("[FAIL] file name: signed as \"report.txt\", bundled as "
                       "\"approved-final.txt\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  NOT VERIFIED: 1 check failed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" claimed by .meta (not verified)\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace sealwick::decryptor
