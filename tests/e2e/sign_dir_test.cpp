// SPDX-License-Identifier: Apache-2.0
// The built sealwick-sign-dir on small trees, with a configuration home of
// its own. Every sidecar is checked by the independent verifier
// (e2e/verifier.h) under the keys the test generated.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "e2e/verifier.h"
#include "signer/signer_fixture.h"

namespace sealwick::e2e {
namespace {

using signer::test::Home;
using signer::test::jsonString;

namespace fs = std::filesystem;
using testing::RunProgram;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// One expected file of a signed tree. rel is the path below the tree and leads to both the file
// and its sidecar, name and mime are what the sidecar's payload must hold, and an empty shown
// means that the output prints rel unchanged.
struct Expect {
  std::string rel, name, mime;
  std::string shown = {};  // the name in the output, when escaped
};

// googletest builds a new fixture for each test, so a test may rewrite config.json or key files in
// home_ without touching the next one. Tests lay out a tree in work_, start the program with run
// and then judge its output, its exit code and the sidecars on disk.
class SignDirTest : public ::testing::Test {
 protected:
  SignDirTest() {
    // Both profiles share the Ed25519 key, and pq adds an ML-DSA key to it. That is why
    // verifySidecar can check the Ed25519 proofs with the same public key for either profile.
    home_.writeConfig(
        "\"ed\": " + Home::profile(home_.path("signing.pem")) + ", \"pq\": " +
        Home::profile(home_.path("signing.pem"), ", \"pqKeyId\": \"pq-1\", \"pqPrivateKeyPath\": " +
                                                     jsonString(home_.path("pq.key"))));
  }

  testing::RunResult run(const std::vector<std::string>& args) {
    // A passphrase file, so that a protected key never waits on a terminal.
    return RunProgram("sealwick-sign-dir", args,
                      {{"SEALWICK_HOME", home_.dir.path().string()},
                       {"SEALWICK_PASSPHRASE_FILE", home_.path("passphrase")}});
  }

  // Checks one sidecar the way an outside verifier would.
  void verifySidecar(const fs::path& file, const Expect& e, bool pq, const std::string& reason,
                     const std::string& location) {
    // A failed ASSERT below leaves only this helper, so the caller goes on to its next file. The
    // trace names the file in each message.
    SCOPED_TRACE(e.rel);
    const std::string text = ReadFile(file.string() + ".vrfy");
    ASSERT_FALSE(text.empty());
    // Layout: notice first, two-space indentation, one final line feed.
    EXPECT_TRUE(text.starts_with("{\n  \"_notice\": [\n    \"" + std::string(73, '=') + "\",\n"));
    EXPECT_TRUE(text.ends_with("\n}\n") && !text.ends_with("\n\n"));
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (size_t pos = 0; pos < text.size();) {
      size_t eol = text.find('\n', pos);
      std::string line = text.substr(pos, eol - pos);
      size_t indent = line.find_first_not_of(' ');
      // For a line without any non-space character indent is npos, which is odd, so a blank line
      // fails here just as an odd indentation does.
      EXPECT_EQ(indent % 2, 0u) << line;
      pos = eol + 1;
    }

    auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["_notice"].size(), 21u);
    EXPECT_EQ(doc["version"], pq ? "3.0" : "2.0");
    EXPECT_EQ(doc["type"], "VerifiableDocumentSignature");
    EXPECT_EQ(doc["did"], "did:web:signer.sealwick.example");
    const auto& payload = doc["payload"];
    // Hash and size are worked out anew from the file on disk, so they do not depend on what the
    // program reports. For empty.dat this means a size of 0 and the hash of no bytes.
    const std::string content = ReadFile(file);
    EXPECT_EQ(payload["documentHash"], SHA256Hex(content));
    EXPECT_EQ(payload["hashAlgorithm"], "SHA-256");
    EXPECT_EQ(payload["fileSize"], content.size());
    EXPECT_EQ(payload["fileName"], e.name);
    EXPECT_EQ(payload["mimeType"], e.mime);
    EXPECT_TRUE(std::regex_match(payload["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
    // value() gives the empty string for an absent field, so a run without --reason passes whether
    // the field is left out or empty.
    EXPECT_EQ(payload.value("reason", ""), reason);
    EXPECT_EQ(payload.value("location", ""), location);
    EXPECT_FALSE(payload.contains("bccRecipients"));
    // contains() is needed for absence checks: doc is not const, and doc["..."] would add a null
    // member under the name being asked for.
    EXPECT_FALSE(doc.contains("timestampProofs"));

    // The first proof covers the canonical payload alone. The manifest string m is then checked
    // under the manifest proof and, for pq, under the ML-DSA proof as well, so both of those must
    // sign the same bytes.
    EXPECT_TRUE(Ed25519Verify(Canonical(payload), doc["proof"]["proofValue"], home_.edPublic));
    const std::string m = Manifest(doc);
    EXPECT_TRUE(Ed25519Verify(m, doc["manifestProof"]["proofValue"], home_.edPublic));
    EXPECT_EQ(doc["manifestProof"]["verificationMethod"], "did:web:signer.sealwick.example#key-1");
    // Presence must match the profile in both directions. Being fatal, the check also keeps the
    // lookups below from running on a missing proof.
    ASSERT_EQ(doc.contains("pqManifestProof"), pq);
    if (pq) {
      const auto& p = doc["pqManifestProof"];
      EXPECT_EQ(p["type"], "MLDSASignature2024");
      EXPECT_EQ(p["verificationMethod"], "did:web:signer.sealwick.example#pq-1");
      EXPECT_TRUE(MLDSA44Verify(m, p["proofValue"], home_.pq.publicKey));
    }
  }

  // Lists the sidecars and also anything with .tmp in its name, so a temporary file left behind
  // breaks the comparison with the expected list. Directory iteration has no fixed order, hence
  // the sort.
  std::vector<std::string> sidecars(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      std::string name = e.path().filename();
      if (name.ends_with(".vrfy") || name.find(".tmp") != std::string::npos)
        out.push_back(e.path().lexically_relative(dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Keys, config.json and the passphrase file, which the program finds through the variables set
  // in run.
  Home home_;
  // Kept apart from home_, so that key and configuration files are not part of the tree being
  // signed.
  TempDir work_;
};

TEST_F(SignDirTest, SignsATreeAndEverySidecarVerifies) {
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs / "sub");
  WriteFile(docs / "a.txt", "alpha\n");
  WriteFile(docs / "empty.dat", "");
  WriteFile(docs / "Report.PDF", "%PDF-1.7\n");
  WriteFile(docs / "sub" / "page.html", "<html><body>x & y</body></html>");
  // Windows names are UTF-16, so the Windows build meets a non-ASCII name
  // but never bytes that are not UTF-8.
  const bool wine = testing::UnderWine();
  WriteFile(docs / "sub" / (wine ? "caf\xc3\xa9.txt" : "caf\xe9.txt"), "non-ASCII name");
  // This file and key.pem must be passed over without a word: seven files lie in the tree, but the
  // summary counts five and the sidecar list holds five.
  WriteFile(docs / ".hidden", "never signed");
  WriteFile(docs / "key.pem", "never signed");
  // The order matters, since the expected output is built from it line by line. It is byte order
  // of the path, so the capital R of Report.PDF comes before a.txt.
  const Expect files[] = {
      {"Report.PDF", "Report.PDF", "application/pdf"},
      {"a.txt", "a.txt", "text/plain"},
      {"empty.dat", "empty.dat", "application/octet-stream"},
      // A byte that is not UTF-8 is shown escaped, never sent to the terminal.
      wine ? Expect{"sub/caf\xc3\xa9.txt", "caf\xc3\xa9.txt", "text/plain"}
           : Expect{"sub/caf\xe9.txt", "caf\xef\xbf\xbd.txt", "text/plain", "sub/caf\\xe9.txt"},
      {"sub/page.html", "page.html", "text/html"},
  };

  // The second pass runs over the sidecars of the first. It must replace them, as verifySidecar
  // then wants version 2.0 and no post-quantum proof, and must not sign them as documents, as the
  // total stays at five.
  for (bool pq : {true, false}) {
    SCOPED_TRACE(pq ? "post-quantum profile" : "Ed25519 profile");
    std::vector<std::string> args = {docs.string(), "--recursive"};
    if (pq)
      args.insert(args.end(),
                  {"--profile", "pq", "--reason", "Quarterly close", "--location", "Berlin"});
    auto r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The heading and the file lines are searched for as one block, so an extra, missing or
    // reordered line between them fails the test.
    std::string want = "\nSigning as: did:web:signer.sealwick.example#key-1\n";
    if (pq) want += "Reason:     Quarterly close\nLocation:   Berlin\n";
    want += "\n";
    for (const Expect& e : files) want += "  [OK]   " + (e.shown.empty() ? e.rel : e.shown) + "\n";
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nDone in \\d+\\.\\ds — 5 signed, 0 failed, 5 total\n$")))
        << r.out;
    for (const Expect& e : files) {
      verifySidecar(docs / e.rel, e, pq, pq ? "Quarterly close" : "", pq ? "Berlin" : "");
    }
    std::vector<std::string> wantSidecars;
    for (const Expect& e : files) wantSidecars.push_back(e.rel + ".vrfy");
    std::sort(wantSidecars.begin(), wantSidecars.end());
    // Compares the whole list, so a sidecar for .hidden or key.pem would show up here. Both lists
    // were sorted with the .vrfy suffix already in place.
    EXPECT_EQ(sidecars(docs), wantSidecars);
  }
}

// With standard error on a terminal, a progress line is drawn there and
// erased again; standard output reads exactly as when nothing is a terminal
// (where the other tests find standard error empty).
TEST_F(SignDirTest, ProgressOnATerminalOnly) {
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs);
  // Each file holds its own five-character name, which makes the 15 B of the last progress line: 3
  // files of 5 bytes.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(docs / name, name);
  const std::string exe = (testing::BinDir() / "sealwick-sign-dir").string();
  const fs::path stdoutFile = work_ / "stdout.txt";
  // The shell sends standard output to a file, leaving only standard error on the terminal. The
  // paths arrive as $0 to $3 and are quoted, so the shell does not split them, and exec makes the
  // exit code the program's own.
  const testing::TerminalRun t = testing::RunOnTerminal(
      "/bin/sh", {"-c", "SEALWICK_HOME=\"$1\" exec \"$0\" \"$2\" >\"$3\"", exe,
                  home_.dir.path().string(), docs.string(), stdoutFile.string()});
  ASSERT_EQ(t.exitCode, 0) << t.shown;
  // The carriage return goes back to the start of the line and ESC [K clears what is left of it,
  // so a shorter text leaves no remains of a longer one.
  EXPECT_TRUE(t.shown.starts_with("\rSigning: 0 of 3 files, 0 B\x1b[K")) << t.shown;
  EXPECT_NE(t.shown.find("\rSigning: 3 of 3 files, 15 B"), std::string::npos) << t.shown;
  EXPECT_TRUE(t.shown.ends_with("\r\x1b[K")) << t.shown;  // erased at the end

  // The duration differs from run to run and is cut out of both outputs before they are compared.
  const std::regex timing("Done in \\d+\\.\\ds");
  auto r = run({docs.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::regex_replace(ReadFile(stdoutFile), timing, "Done"),
            std::regex_replace(r.out, timing, "Done"));
}

TEST_F(SignDirTest, BadFilesFailAloneAndLeaveNoSidecar) {
  SKIP_UNDER_WINE("symbolic links and FIFOs reach a Windows program only as wine maps them");
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs / "folder");
  WriteFile(docs / "good.txt", "good");
  WriteFile(docs / "zz.txt", "last");
  fs::create_symlink(docs / "gone.txt.target", docs / "gone.txt");   // deleted after listing
  fs::create_directory_symlink(docs / "folder", docs / "dir-link");  // a directory as a file
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(mkfifo((docs / "pipe").c_str(), 0600), 0);               // must not hang the run
  auto r = run({docs.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // Lines come in name order whatever the outcome, and zz.txt shows that the run goes on after
  // three failures. The link to a directory fails at hashing and not at opening. The directory
  // folder itself has no line, as the run is not recursive.
  EXPECT_NE(
      r.out.find("  [FAIL] dir-link — failed to hash file: Is a directory\n"
                 "  [FAIL] gone.txt — failed to open file for hashing: No such file or directory\n"
                 "  [OK]   good.txt\n"
                 "  [FAIL] pipe — failed to hash file: not a regular file\n"
                 "  [OK]   zz.txt\n"),
      std::string::npos)
      << r.out;
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("Done in \\d+\\.\\ds — 2 signed, 3 failed, 5 total\n$")))
      << r.out;
  EXPECT_EQ(sidecars(docs), (std::vector<std::string>{"good.txt.vrfy", "zz.txt.vrfy"}));
}

TEST_F(SignDirTest, ShortPostQuantumKeyFailsEveryFile) {
  // Dropping the last byte of the 2560-byte key gives the 2559 in the expected message.
  WriteFile(home_.path("short.key"),
            std::string(home_.pq.privateKey.begin(), home_.pq.privateKey.end() - 1));
  home_.writeConfig("\"pq\": " + Home::profile(home_.path("signing.pem"),
                                               ", \"pqKeyId\": \"pq-1\", \"pqPrivateKeyPath\": " +
                                                   jsonString(home_.path("short.key"))),
                    "pq");
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "a.txt", "a");
  WriteFile(docs / "b.txt", "b");
  auto r = run({docs.string()});
  // The short key is met while signing, not at start-up, so every file gets a line of its own. No
  // sidecar with just the Ed25519 proofs may be left in its place.
  EXPECT_EQ(r.exitCode, 1);
  const std::string err =
      " — failed to create PQ manifest proof: failed to unmarshal ML-DSA-44 secret key: "
      "ML-DSA-44 private key is 2559 bytes, expected 2560\n";
  EXPECT_NE(r.out.find("  [FAIL] a.txt" + err + "  [FAIL] b.txt" + err), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("0 signed, 2 failed, 2 total"), std::string::npos);
  EXPECT_TRUE(sidecars(docs).empty());
}

TEST_F(SignDirTest, StartUpErrors) {
  const fs::path docs = work_ / "docs";
  fs::create_directories(docs);
  WriteFile(docs / "a.txt", "a");
  const std::string rsa = home_.path("rsa.pem");
  WriteFile(rsa, testkit::PrivateKeyPEM(testkit::KeyKind::RSA));
  const std::string enc = home_.path("enc.pem");
  WriteFile(enc, testkit::EncryptedPrivateKeyPEM(home_.edPEM, "pw"));
  // run always passes this file, but only the encrypted key needs it. The key was encrypted with
  // "pw", so this content cannot unlock it.
  WriteFile(home_.path("passphrase"), "not pw\n");
  struct {
    const char* name;
    std::string config;  // empty: no config.json at all
    std::string err;
  } cases[] = {
      {"RSA", "\"ed\": " + Home::profile(rsa),
       "failed to load signing key: key in " + rsa + " is not Ed25519 (got RSA)"},
      {"EncryptedWrongPassphrase", "\"ed\": " + Home::profile(enc),
       "failed to load signing key: cannot unlock " + enc + ": wrong passphrase"},
      {"NoProfile", "\"other\": " + Home::profile(home_.path("signing.pem")),
       "profile 'ed' not found in config.json. Available profiles: other"},
      {"NoConfig", "", "failed to read config.json: "},
  };
  // Each case writes or removes config.json itself, so none relies on the one before it.
  for (auto& c : cases) {
    if (c.config.empty()) {
      fs::remove(home_.path("config.json"));
    } else {
      // The default profile stays ed in every case, which is why NoProfile, whose only profile is
      // other, must fail on that name.
      home_.writeConfig(c.config);
    }
    auto r = run({docs.string()});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    if (c.config.empty()) {
      // The cause is the configuration loader's read error.
      EXPECT_TRUE(r.err.starts_with("\nError initializing signer: " + c.err)) << r.err;
      EXPECT_TRUE(r.err.ends_with("No such file or directory\n")) << r.err;
    } else {
      EXPECT_EQ(r.err, "\nError initializing signer: " + c.err + "\n") << c.name;
    }
    // The error must come before the heading is printed and before any file is signed.
    EXPECT_EQ(r.out.find("Signing as"), std::string::npos) << c.name;
    EXPECT_TRUE(sidecars(docs).empty()) << c.name;
  }
}

}  // namespace
}  // namespace sealwick::e2e
