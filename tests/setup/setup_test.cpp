// SPDX-License-Identifier: Apache-2.0
// sealwick-setup through the built programs: a home enrolled from nothing
// whose document a loopback HTTPS server publishes from the file init
// wrote, then checked, signed with the test network's authorities,
// verified, encrypted to from another home and opened; the key files
// (protected by default, owner-only, the plain forms on request, the
// passphrase's every way of going wrong, both directions of OpenSSL
// interop); config.json members kept; and the refusals, each leaving the
// home as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "support/network.h"
#include "support/process.h"
#include "testkit/files.h"
#include "testkit/keys.h"
#include "testkit/tls_server.h"

namespace sealwick::setup {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

const char kSetup[] = "sealwick-setup";
const char kPassphrase[] = "correct horse battery";

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Everything under dir: relative path -> content, for "nothing changed".
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? ReadFile(e.path()) : "/";
  return out;
}

// A home of its own, with a passphrase file and the environment to run the
// programs in it.
class Home {
 public:
  Home() {
    WriteFile(pass(), std::string(kPassphrase) + "\n");
    fs::permissions(pass(), fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::path dir() const { return tmp_ / "home"; }
  fs::path pass() const { return tmp_ / "passphrase"; }
  fs::path path(const std::string& rel) const { return dir() / rel; }
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
    std::map<std::string, std::string> e = {{"SEALWICK_HOME", dir().string()},
                                            {"SEALWICK_PASSPHRASE_FILE", pass().string()}};
    for (auto& [k, v] : more) e[k] = v;
    return e;
  }
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                std::map<std::string, std::string> more = {}) const {
    return RunProgram(program, args, env(std::move(more)));
  }
  nlohmann::json config() const { return nlohmann::json::parse(ReadFile(path("config.json"))); }
  const TempDir& tmp() const { return tmp_; }

 private:
  TempDir tmp_;
};

// The enrolment scenario against a served test network (its authorities
// stamp the signatures) and a server of our own for the new document.
class SetupScenarioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net_ = new testing::TestNetwork(); }
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(net_->Ready()) << net_->Problem(); }

  static testing::TestNetwork* net_;
};

testing::TestNetwork* SetupScenarioTest::net_ = nullptr;

TEST_F(SetupScenarioTest, EnrolCheckSignVerifyEncryptDecrypt) {
  Home home;
  testkit::TLSServer server;
  const std::string did = server.DID(":users:ops");
  const fs::path docFile =
      home.path("did/" + did.substr(std::string("did:web:").size(), did.find(':', 8) - 8) +
                "/users/ops/did.json");
  server.Get("/users/ops/did.json", [docFile](const httplib::Request&, httplib::Response& res) {
    std::error_code ec;
    if (!fs::exists(docFile, ec)) {
      res.status = 404;
      return;
    }
    res.set_content(ReadFile(docFile), "application/json");
  });
  // The programs trust both the test network's authority and the server's.
  const fs::path roots = home.tmp() / "roots.pem";
  WriteFile(roots, ReadFile(net_->Path("tls/ca.pem")) + ReadFile(testkit::TLSServer::CAFile()));
  const std::map<std::string, std::string> tls = {{"SSL_CERT_FILE", roots.string()},
                                                  {"SSL_CERT_DIR", ""},
                                                  {"no_proxy", "127.0.0.1,localhost"},
                                                  {"NO_PROXY", "127.0.0.1,localhost"}};

  std::vector<std::string> init = {
      "init",       "--did",   did,       "--profile",
      "ops",        "--pq",    "--email", "ops@" + server.DID().substr(8),
      "--tsa-mode", "required"};
  for (const auto& a : net_->World()["authorities"])
    init.insert(init.end(),
                {"--tsa", a["endpoint"].get<std::string>() + "=" + a["did"].get<std::string>()});
  RunResult r = home.run(kSetup, init, tls);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(server.URL("/users/ops/did.json")), std::string::npos) << r.out;
  ASSERT_TRUE(fs::exists(docFile)) << r.out;

  r = home.run(kSetup, {"check"}, tls);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  const fs::path docs = home.tmp() / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "report.txt", "quarterly figures\n");
  r = home.run("sealwick-sign-dir", {docs.string()}, tls);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const nlohmann::json sidecar = nlohmann::json::parse(ReadFile(docs / "report.txt.vrfy"));
  EXPECT_NE(sidecar.dump().find("#ops-pq"), std::string::npos) << "no ML-DSA-44 proof";
  r = home.run("sealwick-verify", {docs.string()}, tls);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  // Another home (the test network's) encrypts to the new DID.
  const fs::path sealed = home.tmp() / "report.txt.enc";
  std::map<std::string, std::string> other = net_->Env();
  other["SSL_CERT_FILE"] = roots.string();
  r = RunProgram("sealwick-encrypt",
                 {(docs / "report.txt").string(), did, "--out", sealed.string()}, other);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const fs::path opened = home.tmp() / "opened.txt";
  r = home.run("sealwick-decrypt", {sealed.string(), "--out", opened.string()}, tls);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(opened), "quarterly figures\n");

  // A published document that lags the local keys fails, naming the key.
  const std::string good = ReadFile(docFile);
  nlohmann::json doc = nlohmann::json::parse(good);
  for (auto& m : doc["verificationMethod"])
    if (m["id"].get<std::string>().ends_with("#ops-encrypt"))
      m["publicKeyMultibase"] = "uAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  WriteFile(docFile, doc.dump(2));
  r = home.run(kSetup, {"check"}, tls);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("#ops-encrypt differs"), std::string::npos) << r.err;
  WriteFile(docFile, good);

  // did writes the same document again from config.json and the key files.
  fs::remove(docFile);
  r = home.run(kSetup, {"did"}, tls);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(docFile), good);

  // Rotation: new keys under new ids, the old ones in keyHistory; the
  // timestamped sidecar still verifies, the old envelope still opens.
  r = home.run(kSetup, {"rotate"}, tls);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("trusted timestamp"), std::string::npos) << r.err;
  const nlohmann::json rotated = nlohmann::json::parse(ReadFile(docFile));
  ASSERT_EQ(rotated["keyHistory"].size(), 3u) << rotated.dump(2);
  for (const auto& m : rotated["keyHistory"]) {
    EXPECT_TRUE(m.contains("created")) << m.dump();
    EXPECT_TRUE(m.contains("deactivated")) << m.dump();
  }
  const nlohmann::json p = home.config()["profiles"]["ops"];
  EXPECT_EQ(p["keyId"], "ops-2");
  EXPECT_EQ(p["encryptKeyId"], "ops-2-encrypt");
  EXPECT_EQ(p["pqKeyId"], "ops-2-pq");
  EXPECT_TRUE(fs::exists(home.path("keys/ops/retired/ops-encrypt.pem")));

  r = home.run("sealwick-verify", {docs.string()}, tls);
  EXPECT_EQ(r.exitCode, 0) << "a sidecar signed before the rotation: " << r.out << r.err;
  const fs::path later = home.tmp() / "later";
  fs::create_directories(later);
  WriteFile(later / "minutes.txt", "minutes\n");
  r = home.run("sealwick-sign-dir", {later.string()}, tls);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = home.run("sealwick-verify", {later.string()}, tls);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  fs::remove(opened);
  fs::remove(opened.string() + ".vrfy");
  r = home.run("sealwick-decrypt", {sealed.string(), "--out", opened.string()}, tls);
  ASSERT_EQ(r.exitCode, 0) << "an envelope sealed before the rotation: " << r.out << r.err;
  EXPECT_EQ(ReadFile(opened), "quarterly figures\n");

  r = home.run(kSetup, {"check"}, tls);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string current = ReadFile(docFile);
  WriteFile(docFile, good);
  r = home.run(kSetup, {"check"}, tls);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("key #ops-2 is missing"), std::string::npos) << r.err;
  WriteFile(docFile, current);
}

// A bare --tsa URL: the authority's own token names its DID, which must be
// of the endpoint's host and verify; anything else fails naming the
// endpoint.
TEST_F(SetupScenarioTest, TSAWithoutDIDAsksTheAuthority) {
  Home home;
  const auto& authority = net_->World()["authorities"][0];
  const std::string endpoint = authority["endpoint"].get<std::string>();
  std::map<std::string, std::string> tls = net_->Env();
  tls.erase("SEALWICK_HOME");
  RunResult r =
      home.run(kSetup, {"init", "--did", "did:web:example.example", "--tsa", endpoint}, tls);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const nlohmann::json tsa = home.config()["tsa"];
  EXPECT_EQ(tsa["mode"], "best-effort");
  EXPECT_EQ(tsa["authorities"][0]["endpoint"], endpoint);
  EXPECT_EQ(tsa["authorities"][0]["did"], authority["did"]);

  // A DID document is no timestamp authority.
  const std::string notAuthority = net_->World()["url"].get<std::string>() + "/signer/did.json";
  r = home.run(
      kSetup,
      {"init", "--did", "did:web:example.example", "--profile", "two", "--tsa", notAuthority}, tls);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot learn the DID of the timestamp authority " + notAuthority),
            std::string::npos)
      << r.err;
}

// --- key files -------------------------------------------------------------

TEST(SetupKeyFilesTest, ProtectedByDefaultOwnerOnly) {
  Home home;
  RunResult r = home.run(kSetup, {"init", "--did", "did:web:example.example", "--pq"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(modeOf(home.dir()), 0700u);
  EXPECT_EQ(modeOf(home.path("keys/personal")), 0700u);
  EXPECT_EQ(modeOf(home.path("config.json")), 0600u);
  const nlohmann::json p = home.config()["profiles"]["personal"];
  for (const char* member : {"privateKeyPath", "encryptKeyPath", "pqPrivateKeyPath"}) {
    const fs::path key = p[member].get<std::string>();
    EXPECT_EQ(modeOf(key), 0600u) << member;
    EXPECT_NE(ReadFile(key).find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos)
        << member;
  }
  EXPECT_EQ(p["keyId"], "personal");
  EXPECT_EQ(p["encryptKeyId"], "personal-encrypt");
  EXPECT_EQ(home.config()["tsa"]["mode"], "off");
  r = home.run(kSetup, {"show"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("passphrase-protected"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not protected"), std::string::npos) << r.out;
}

TEST(SetupKeyFilesTest, NoPassphraseWritesThePlainForms) {
  Home home;
  RunResult r =
      home.run(kSetup, {"init", "--did", "did:web:example.example", "--pq", "--no-passphrase"},
               {{"SEALWICK_PASSPHRASE_FILE", ""}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const nlohmann::json p = home.config()["profiles"]["personal"];
  for (const char* member : {"privateKeyPath", "encryptKeyPath"}) {
    const std::string key = ReadFile(p[member].get<std::string>());
    EXPECT_NE(key.find("-----BEGIN PRIVATE KEY-----"), std::string::npos) << member;
  }
  EXPECT_EQ(fs::file_size(p["pqPrivateKeyPath"].get<std::string>()), 2560u);
  // They sign without any passphrase.
  const fs::path docs = home.tmp() / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "a.txt", "a");
  r = home.run("sealwick-sign-dir", {docs.string(), "--no-timestamp"},
               {{"SEALWICK_PASSPHRASE_FILE", ""}});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Every way the passphrase of a protected key can fail a signing run.
struct PassphraseCase {
  const char* name;
  const char* fileContent;  // nullptr: the variable names no file at all
  bool unreadable;          // the variable names a file that is not there
  const char* expected;
};

class SetupPassphraseTest : public ::testing::TestWithParam<PassphraseCase> {};

TEST_P(SetupPassphraseTest, SigningFailsNamingWhy) {
  const PassphraseCase& c = GetParam();
  Home home;
  RunResult r = home.run(kSetup, {"init", "--did", "did:web:example.example"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const fs::path docs = home.tmp() / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "a.txt", "a");
  std::string file;
  if (c.fileContent != nullptr) {
    file = (home.tmp() / "other-passphrase").string();
    WriteFile(file, c.fileContent);
  } else if (c.unreadable) {
    file = (home.tmp() / "missing").string();
  }
  // setsid: no controlling terminal to ask on.
  r = RunProgram(
      "/usr/bin/setsid",
      {(testing::BinDir() / "sealwick-sign-dir").string(), docs.string(), "--no-timestamp"},
      home.env({{"SEALWICK_PASSPHRASE_FILE", file}}));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(docs / "a.txt.vrfy"));
}

INSTANTIATE_TEST_SUITE_P(
    All, SetupPassphraseTest,
    ::testing::Values(
        PassphraseCase{"Wrong", "not it\n", false, "failed to load signing key: cannot unlock"},
        PassphraseCase{"WrongSaysSo", "not it\n", false, "wrong passphrase"},
        PassphraseCase{"EmptyFile", "", false, "is empty"},
        PassphraseCase{"UnreadableFile", nullptr, true, "cannot read the passphrase file"},
        PassphraseCase{"NoTerminalNoFile", nullptr, false,
                       "run on a terminal, or set SEALWICK_PASSPHRASE_FILE"}),
    [](const auto& info) { return std::string(info.param.name); });

// On a terminal: init asks twice with echo off, and a signing run asks once
// for all its key files, three times at most.
TEST(SetupTerminalTest, AsksOnTheTerminalWithEchoOff) {
  Home home;
  const std::string setup = (testing::BinDir() / kSetup).string();
  const std::string env = "SEALWICK_HOME=" + home.dir().string();
  testing::TerminalRun t =
      testing::RunOnTerminal("/usr/bin/env",
                             {"-u", "SEALWICK_PASSPHRASE_FILE", env, setup, "init", "--did",
                              "did:web:example.example", "--pq"},
                             "New passphrase", "typed secret\ntyped secret\n", {}, true);
  ASSERT_EQ(t.exitCode, 0) << t.shown;
  EXPECT_EQ(t.shown.find("typed secret"), std::string::npos) << "echoed: " << t.shown;
  EXPECT_NE(t.shown.find("The same passphrase again"), std::string::npos) << t.shown;

  const fs::path docs = home.tmp() / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "a.txt", "a");
  const std::string sign = (testing::BinDir() / "sealwick-sign-dir").string();
  t = testing::RunOnTerminal(
      "/usr/bin/env",
      {"-u", "SEALWICK_PASSPHRASE_FILE", env, sign, docs.string(), "--no-timestamp"},
      "Passphrase for", "typed secret\n", {}, true);
  ASSERT_EQ(t.exitCode, 0) << t.shown;
  // One question for the Ed25519 and the ML-DSA-44 key files together.
  EXPECT_EQ(t.shown.find("Passphrase for", t.shown.find("Passphrase for") + 1), std::string::npos)
      << t.shown;
  EXPECT_NE(ReadFile(docs / "a.txt.vrfy").find("#personal-pq"), std::string::npos);

  fs::remove(docs / "a.txt.vrfy");
  t = testing::RunOnTerminal(
      "/usr/bin/env",
      {"-u", "SEALWICK_PASSPHRASE_FILE", env, sign, docs.string(), "--no-timestamp"},
      "Passphrase for", "one\ntwo\nthree\n", {}, true);
  EXPECT_EQ(t.exitCode, 1) << t.shown;
  EXPECT_NE(t.shown.find("wrong passphrase"), std::string::npos) << t.shown;
  EXPECT_FALSE(fs::exists(docs / "a.txt.vrfy"));
}

// passwd removes the passphrase (the ML-DSA-44 key back to its raw file)
// and sets a new one; the old one no longer opens the keys.
TEST(SetupKeyFilesTest, PasswdRoundTrip) {
  Home home;
  RunResult r = home.run(kSetup, {"init", "--did", "did:web:example.example", "--pq"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const fs::path docs = home.tmp() / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "a.txt", "a");
  auto sign = [&](const std::string& passFile) {
    fs::remove(docs / "a.txt.vrfy");
    return RunProgram(
        "/usr/bin/setsid",
        {(testing::BinDir() / "sealwick-sign-dir").string(), docs.string(), "--no-timestamp"},
        home.env({{"SEALWICK_PASSPHRASE_FILE", passFile}}));
  };

  r = home.run(kSetup, {"passwd", "--no-passphrase"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  nlohmann::json p = home.config()["profiles"]["personal"];
  EXPECT_NE(ReadFile(p["privateKeyPath"].get<std::string>()).find("BEGIN PRIVATE KEY"),
            std::string::npos);
  EXPECT_EQ(fs::file_size(p["pqPrivateKeyPath"].get<std::string>()), 2560u);
  r = sign("");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(ReadFile(docs / "a.txt.vrfy").find("#personal-pq"), std::string::npos);

  const fs::path fresh = home.tmp() / "fresh";
  WriteFile(fresh, "a new passphrase\n");
  r = home.run(kSetup, {"passwd", "--new-passphrase-file", fresh.string()},
               {{"SEALWICK_PASSPHRASE_FILE", ""}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  p = home.config()["profiles"]["personal"];
  for (const char* member : {"privateKeyPath", "encryptKeyPath", "pqPrivateKeyPath"})
    EXPECT_NE(ReadFile(p[member].get<std::string>()).find("ENCRYPTED PRIVATE KEY"),
              std::string::npos)
        << member;
  r = sign(home.pass().string());
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("wrong passphrase"), std::string::npos) << r.err;
  r = sign(fresh.string());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(ReadFile(docs / "a.txt.vrfy").find("#personal-pq"), std::string::npos);
}

// A key that `openssl pkcs8 -topk8 -scrypt` protected signs; ours opens
// with OpenSSL's tools.
TEST(SetupKeyFilesTest, OpenSSLInterop) {
  Home home;
  RunResult r = home.run(kSetup, {"init", "--did", "did:web:example.example"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const nlohmann::json p = home.config()["profiles"]["personal"];
  const std::string ours = p["privateKeyPath"].get<std::string>();

  // Ours, read by OpenSSL: `openssl pkey` when its scrypt memory cap lets
  // it (OpenSSL 3.0 stops just short of N = 2^15, r = 8), else the same
  // steps through openssl's kdf, enc and pkey.
  const std::string script = R"sh(
set -e
key=$1; pass=$2
if openssl pkey -in "$key" -passin file:"$pass" -pubout 2>/dev/null; then exit 0; fi
asn=$(openssl asn1parse -in "$key")
echo "$asn" | grep -q 'OBJECT *:scrypt'
echo "$asn" | grep -q 'INTEGER *:8000'
echo "$asn" | grep -q 'OBJECT *:aes-256-cbc'
salt=$(echo "$asn" | grep 'OCTET STRING' | sed -n 1p | sed 's/.*://')
iv=$(echo "$asn" | grep 'OCTET STRING' | sed -n 2p | sed 's/.*://')
off=$(echo "$asn" | grep 'OCTET STRING' | sed -n 3p | sed 's/:.*//' | tr -d ' ')
k=$(openssl kdf -keylen 32 -kdfopt pass:"$(head -n1 "$pass")" -kdfopt hexsalt:"$salt" \
  -kdfopt n:32768 -kdfopt r:8 -kdfopt p:1 -kdfopt maxmem_bytes:67108864 SCRYPT | tr -d :)
openssl asn1parse -in "$key" -strparse "$off" -noout -out "$key.ct"
openssl enc -d -aes-256-cbc -K "$k" -iv "$iv" -in "$key.ct" | openssl pkey -inform DER -pubout
rm -f "$key.ct"
)sh";
  r = RunProgram("/bin/sh", {"-c", script, "sh", ours, home.pass().string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("-----BEGIN PUBLIC KEY-----"), std::string::npos) << r.out;

  // OpenSSL's, read by us: an Ed25519 key protected with scrypt in place
  // of ours.
  const fs::path plain = home.tmp() / "plain.pem";
  WriteFile(plain, testkit::PrivateKeyPEM(testkit::KeyKind::Ed25519));
  r = RunProgram("/usr/bin/openssl", {"pkcs8", "-topk8", "-scrypt", "-in", plain.string(), "-out",
                                      ours, "-passout", "file:" + home.pass().string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const fs::path docs = home.tmp() / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "a.txt", "a");
  r = home.run("sealwick-sign-dir", {docs.string(), "--no-timestamp"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// --- config.json -----------------------------------------------------------

TEST(SetupConfigTest, SecondProfileKeepsWhatSetupDoesNotManage) {
  Home home;
  fs::create_directories(home.dir());
  WriteFile(home.path("config.json"), R"({
  "version": "3.5",
  "created": "2026-01-02T03:04:05Z",
  "displayName": "Ops",
  "activeProfile": "first",
  "emailMap": {},
  "profiles": {"first": {"did": "did:web:other.example", "keyId": "work"}},
  "identities": {"id-1": {"kind": "business", "did": "did:web:a.example"}},
  "trustedSigners": ["did:web:b.example"],
  "service": {"apiPort": 8080},
  "somethingNew": {"kept": [1, 2, 3]}
})");
  RunResult r = home.run(kSetup, {"init", "--did", "did:web:a.example", "--profile", "work",
                                  "--email", "Me@A.example", "--kind", "org"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const nlohmann::json c = home.config();
  EXPECT_EQ(c["created"], "2026-01-02T03:04:05Z");
  EXPECT_EQ(c["displayName"], "Ops");
  EXPECT_EQ(c["activeProfile"], "first");
  EXPECT_EQ(c["identities"]["id-1"]["kind"], "business");
  EXPECT_EQ(c["trustedSigners"][0], "did:web:b.example");
  EXPECT_EQ(c["service"]["apiPort"], 8080);
  EXPECT_EQ(c["somethingNew"]["kept"].size(), 3u);
  EXPECT_EQ(c["emailMap"]["me@a.example"], "work");
  const nlohmann::json& work = c["profiles"]["work"];
  EXPECT_EQ(work["keyType"], "org");
  // "work" is the first profile's keyId: the new one takes another.
  EXPECT_EQ(work["keyId"], "work-2");
  EXPECT_EQ(work["encryptKeyId"], "work-2-encrypt");
  EXPECT_EQ(c["profiles"]["first"]["keyId"], "work");
}

TEST(SetupConfigTest, EnvRecordsTheEnvironment) {
  Home home;
  RunResult r = home.run(kSetup, {"--env", "Production"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(home.config()["environment"], "prod");
  r = home.run(kSetup, {"env", "staging"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_EQ(home.config()["environment"], "prod");
}

// --- refusals --------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* expected;
  bool homeIsFile = false;
};

class SetupRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SetupRefusalTest, RefusesAndChangesNothing) {
  const RefusalCase& c = GetParam();
  Home home;
  if (c.homeIsFile) {
    WriteFile(home.dir(), "not a directory");
  } else {
    RunResult first = home.run(kSetup, {"init", "--did", "did:web:example.example"});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  }
  const auto before = tree(home.dir());
  RunResult r = home.run(kSetup, c.args);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  if (!c.homeIsFile) {
    EXPECT_EQ(tree(home.dir()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, SetupRefusalTest,
    ::testing::Values(
        RefusalCase{
            "ExistingProfile", {"init", "--did", "did:web:example.example"}, 1, "already exists"},
        RefusalCase{"NotDidWeb", {"init", "--did", "did:key:z6Mk"}, 2, "not a did:web DID"},
        RefusalCase{
            "BadHost", {"init", "--did", "did:web:ex@mple.example"}, 2, "invalid did:web host"},
        RefusalCase{"PathEscapes",
                    {"init", "--did", "did:web:example.example:..:x"},
                    2,
                    "invalid did:web path"},
        RefusalCase{"NoDid", {"init"}, 2, "init needs --did"},
        RefusalCase{"BadKind",
                    {"init", "--did", "did:web:x.example", "--kind", "team"},
                    2,
                    "invalid --kind"},
        RefusalCase{"HomeNotADirectory",
                    {"init", "--did", "did:web:example.example", "--profile", "other"},
                    1,
                    "is not a directory",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A step that fails after the keys were written takes them back: no key
// file is left without the config.json entry that names it.
TEST(SetupRefusalTest, FailureLeavesNoKeyBehind) {
  Home home;
  fs::create_directories(home.dir());
  WriteFile(home.path("did"), "in the way of the document's folder");
  RunResult r = home.run(kSetup, {"init", "--did", "did:web:example.example", "--pq"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_FALSE(fs::exists(home.path("config.json")));
  ASSERT_TRUE(fs::is_directory(home.path("keys/personal")));
  EXPECT_TRUE(fs::is_empty(home.path("keys/personal")));
  // With the way clear, the same init goes through without --force.
  fs::remove(home.path("did"));
  r = home.run(kSetup, {"init", "--did", "did:web:example.example", "--pq"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// A --force that fails puts back the keys it replaced: the profile that
// config.json still names keeps working.
TEST(SetupRefusalTest, FailedForceKeepsTheOldKeys) {
  Home home;
  RunResult r = home.run(kSetup, {"init", "--did", "did:web:example.example"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto before = tree(home.path("keys"));
  const std::string config = ReadFile(home.path("config.json"));
  fs::remove_all(home.path("did/example.example"));
  WriteFile(home.path("did/example.example"), "in the way of the document's folder");
  r = home.run(kSetup, {"init", "--did", "did:web:example.example", "--force"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(tree(home.path("keys")), before);
  EXPECT_EQ(ReadFile(home.path("config.json")), config);
}

TEST(SetupRefusalTest, ForceReplacesTheProfileAndSaysSo) {
  Home home;
  RunResult r = home.run(kSetup, {"init", "--did", "did:web:example.example"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string key =
      ReadFile(home.config()["profiles"]["personal"]["privateKeyPath"].get<std::string>());
  r = home.run(kSetup, {"init", "--did", "did:web:example.example", "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Replacing profile personal"), std::string::npos) << r.err;
  EXPECT_NE(ReadFile(home.config()["profiles"]["personal"]["privateKeyPath"].get<std::string>()),
            key);
}

}  // namespace
}  // namespace sealwick::setup
