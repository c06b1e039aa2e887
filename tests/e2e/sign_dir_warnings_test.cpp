// SPDX-License-Identifier: Apache-2.0
// sealwick-sign-dir says on standard error what it could not do as
// configured: the run's matters once, before the first file, and a file's
// right after that file's line. Standard output is the same as in a run
// where nothing was degraded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "signer/signer_fixture.h"
#include "testkit/authority.h"

namespace sealwick::signer {
namespace {

namespace fs = std::filesystem;
using test::Home;
using test::jsonString;
using testing::RunResult;
using testkit::TestAuthority;

// Runs the built sealwick-sign-dir under configurations that cost it something and checks what it
// then says. A test makes the JSON of the tsa section, by hand or with authorities(), and gives it
// to sign(), which writes it into the fixture's private home and runs the program over the same
// two small files. The result goes through expectBothSigned for standard output and expectWarnings
// for standard error, and tokens() reads the sidecar left on disk. Runs within one test share the
// home, the directory and the two in-process authorities, so a later run signs the same files
// again and sees whatever an earlier step changed.
const std::string kDown = "https://127.0.0.1:1/timestamp";  // nothing listens on port 1
const std::string kDownDID = "did:web:127.0.0.1%3A1";

// Splits at newlines without a last empty entry: "a\nb\n" gives "a" and "b", because pos reaches
// the end after the second newline. Empty lines in between are kept, so a stray blank line on
// standard error changes the count that expectWarnings compares.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t eol = text.find('\n', pos);
    // A last line without a newline still counts; pos then steps past the end and the loop stops.
    if (eol == std::string::npos) eol = text.size();
    out.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return out;
}

// Standard error holds exactly these lines, each given by its beginning
// (transport errors end in libcurl's own wording).
void expectWarnings(const std::string& err, const std::vector<std::string>& prefixes) {
  const std::vector<std::string> got = lines(err);
  // The counts must agree before the loop indexes prefixes by the position in got. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  ASSERT_EQ(got.size(), prefixes.size()) << err;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].starts_with(prefixes[i]))
        << "line " << i << ": " << got[i] << "\nwanted: " << prefixes[i];
  }
}

class SigningRunWarningsTest : public ::testing::Test {
 protected:
  SigningRunWarningsTest() {
    docs_ = work_ / "docs";
    fs::create_directories(docs_);
    testkit::WriteFile(docs_ / "a.txt", "alpha");
    testkit::WriteFile(docs_ / "b.txt", "beta");
  }

  // Rewrites the configuration on every call, so a run sees only the tsa text and profiles given
  // to it. With an empty profiles the home's signing.pem serves as the profile "ed"; a caller that
  // passes its own text must define "ed" as well, since that name is always given.
  RunResult sign(const std::string& tsa, const std::vector<std::string>& extra = {},
                 const std::string& profiles = "") {
    home_.writeConfig(
        profiles.empty() ? "\"ed\": " + Home::profile(home_.path("signing.pem")) : profiles, "ed",
        tsa);
    // The directory comes first, so further plain words in extra are surplus directories to the
    // program, as the "extra directory arguments" case needs.
    std::vector<std::string> args = {docs_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::RunProgram("sealwick-sign-dir", args,
                               {{"SEALWICK_HOME", home_.dir.path().string()}});
  }

  // Counts the tokens in the sidecar the latest run left. A sidecar without the member counts as
  // 0, just as one with an empty list does.
  size_t tokens(const char* name) {
    auto doc = nlohmann::json::parse(testkit::ReadFile(docs_ / (std::string(name) + ".vrfy")));
    return doc.contains("timestampProofs") ? doc["timestampProofs"].size() : 0;
  }

  // extra is pasted behind the closing bracket of the list, inside the same object, so it has to
  // begin with a comma, as in ", \"mode\": \"off\"". Endpoints are given without a DID, which
  // leaves the program to derive one.
  static std::string authorities(const std::vector<std::string>& endpoints,
                                 const std::string& extra = "") {
    std::string list;
    for (const std::string& e : endpoints)
      list += (list.empty() ? "" : ", ") + std::string("{\"endpoint\": ") + jsonString(e) + "}";
    // A time-out no loaded machine reaches (the programs may run under a
    // sanitizer): only the refused endpoint is to fail.
    return "{\"timeoutMs\": 120000, \"authorities\": [" + list + "]" + extra + "}";
  }

  static void expectBothSigned(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The text is matched across line ends, from the blank line before a.txt to the one after
    // b.txt. A warning printed to standard output between the two files would break the match.
    EXPECT_NE(r.out.find("\n\n  [OK]   a.txt\n  [OK]   b.txt\n\nDone in "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" — 2 signed, 0 failed, 2 total\n"), std::string::npos) << r.out;
  }

  Home home_;
  testkit::TempDir work_;
  fs::path docs_;
  // Both are alike until a test sets their clocks; only the first test does.
  TestAuthority up_, late_;
};

TEST_F(SigningRunWarningsTest, AFileWithoutATrustedTimestampIsNamedWithTheReason) {
  // Ends where libcurl's wording begins, since expectWarnings compares beginnings only.
  const std::string downFailure = kDownDID + ": tsa: request to " + kDown + " failed: ";
  // Every authority failed.
  RunResult r = sign(authorities({kDown}));
  expectBothSigned(r);
  expectWarnings(r.err, {"Warning: a.txt: signed without a trusted timestamp: " + downFailure,
                         "Warning: b.txt: signed without a trusted timestamp: " + downFailure});
  EXPECT_EQ(tokens("a.txt"), 0u);

  // The authorities disagree beyond the drift bound.
  up_.SetTime("2026-12-01T10:00:00Z");
  // 10:01:01 less 10:00:00 is 61 seconds, which the warning below must show as 1m1s.
  late_.SetTime("2026-12-01T10:01:01Z");
  r = sign(authorities({up_.Endpoint(), late_.Endpoint()}));
  expectBothSigned(r);
  // up_ comes before late_ here both in the configured order and by time, so the test does not
  // tell which of the two the program follows.
  const std::string disagree =
      "signed without a trusted timestamp: timestamp authorities "
      "disagree by 1m1s (" +
      up_.DID() + " says 2026-12-01T10:00:00Z, " + late_.DID() +
      " says 2026-12-01T10:01:01Z); one is faulty or lying";
  expectWarnings(r.err, {"Warning: a.txt: " + disagree, "Warning: b.txt: " + disagree});
  // Both authorities answered, yet neither token may be kept, since nothing tells which clock is
  // right.
  EXPECT_EQ(tokens("b.txt"), 0u);
}

TEST_F(SigningRunWarningsTest, AnAuthorityLeftOutBesideOthersIsNamedPerFile) {
  RunResult r = sign(authorities({up_.Endpoint(), kDown}));
  expectBothSigned(r);
  // The wording differs from that of a file without any token: here the file is stamped, and the
  // warning names only the authority that is missing.
  const std::string failure =
      "a timestamp authority gave no token: " + kDownDID + ": tsa: request to " + kDown;
  expectWarnings(r.err, {"Warning: a.txt: " + failure, "Warning: b.txt: " + failure});
  // The token of the authority that answered stays; the refused one adds nothing in its place.
  EXPECT_EQ(tokens("a.txt"), 1u);
}

TEST_F(SigningRunWarningsTest, NothingIsSaidWhenNothingWasDegraded) {
  struct Case {
    const char* name;
    std::string tsa;
    std::vector<std::string> args;
    // Checked beside the silence, so a run that quietly lost a token fails too: with two live
    // authorities the sidecar must hold 2.
    size_t tokens;
  } cases[] = {
      {"all authorities answer", authorities({up_.Endpoint(), late_.Endpoint()}), {}, 2},
      {"timestamps off in the configuration", "{\"mode\": \"off\"}", {}, 0},
      // The option wins over a required authority that is down.
      {"--no-timestamp",
       "{\"mode\": \"required\", \"authorities\": [{\"endpoint\": \"" + kDown +
           "\", \"required\": true}]}",
       {"--no-timestamp"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = sign(c.tsa, c.args);
    expectBothSigned(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tokens("a.txt"), c.tokens);
  }
}

TEST_F(SigningRunWarningsTest, RunMattersAreSaidOnceBeforeTheFirstFile) {
  // The profile names a post-quantum key file that this test does not create, while its Ed25519
  // key is the usual one, so signing can go on without the second proof.
  const std::string pqProfile =
      "\"ed\": " +
      Home::profile(home_.path("signing.pem"), ", \"pqKeyId\": \"pq-1\", \"pqPrivateKeyPath\": " +
                                                   jsonString(home_.path("missing.key")));
  struct Case {
    const char* name;
    std::string tsa;
    std::vector<std::string> args;
    std::string profiles;
    // Runs just before the program does, for a state that arguments and configuration cannot
    // express.
    std::function<void()> prepare;
    // Order and number both count. With the plain HTTP endpoint listed twice there is one line for
    // the run and then two for each file: 1 + 2 * 2 = 5.
    std::vector<std::string> warnings;  // beginnings of the lines of standard error
  } cases[] = {
      {"plain HTTP endpoint, not asked",
       "{\"mode\": \"off\", \"authorities\": [{\"endpoint\": \"http://127.0.0.1:1/ts\"}, "
       "{\"endpoint\": \"http://127.0.0.1:1/ts\"}]}",
       {},
       "",
       nullptr,
       {}},
      {"plain HTTP endpoint, asked",
       "{\"authorities\": [{\"endpoint\": \"" + up_.Endpoint() +
           "\"}, {\"endpoint\": \"http://127.0.0.1:1/ts\"}, {\"endpoint\": "
           "\"http://127.0.0.1:1/ts\"}]}",
       {},
       "",
       nullptr,
       {"Warning: timestamp authority http://127.0.0.1:1/ts is reached over plain HTTP; its "
        "tokens are still checked against the did:web document of did:web:127.0.0.1%3A1, which "
        "is always fetched over HTTPS",
        "Warning: a.txt: a timestamp authority gave no token: did:web:127.0.0.1%3A1: ",
        "Warning: a.txt: a timestamp authority gave no token: did:web:127.0.0.1%3A1: ",
        "Warning: b.txt: a timestamp authority gave no token: did:web:127.0.0.1%3A1: ",
        "Warning: b.txt: a timestamp authority gave no token: did:web:127.0.0.1%3A1: "}},
      {"unknown mode",
       "{\"mode\": \"Strict\", \"authorities\": [{\"endpoint\": \"" + up_.Endpoint() + "\"}]}",
       {},
       "",
       nullptr,
       {"Warning: tsa.mode \"Strict\" is none of \"off\", \"best-effort\" and \"required\"; "
        "best-effort is used"}},
      // Such a time-out once overflowed the deadline and failed every authority at once.
      {"huge time-out",
       "{\"timeoutMs\": 99999999999999, \"authorities\": [{\"endpoint\": \"" + up_.Endpoint() +
           "\"}]}",
       {},
       "",
       nullptr,
       {"Warning: tsa.timeoutMs 99999999999999 is more than the limit of 600000; 600000 is "
        "used"}},
      {"unreadable post-quantum key",
       "{\"mode\": \"off\"}",
       {},
       pqProfile,
       nullptr,
       {"Warning: post-quantum key " + home_.path("missing.key") +
        " could not be read (failed to read PQ private key: No such file or directory); the "
        "documents carry no ML-DSA-44 proof"}},
      {"extra directory arguments",
       "{\"mode\": \"off\"}",
       {"more", "and more"},
       "",
       nullptr,
       {"Warning: one directory is signed per run; ignoring \"more\" \"and more\""}},
      // Last: the key stays readable for the rest of the test.
      {"key file others may read",
       "{\"mode\": \"off\"}",
       {},
       "",
       [this] {
         // Replaces the whole mode instead of adding to it: 0400 + 0200 + 0004 gives the 0604 that
         // the warning quotes.
         fs::permissions(home_.path("signing.pem"),
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
       },
       {"Warning: private key " + home_.path("signing.pem") +
        " is readable by group or others (mode " +
        // Windows tells only whether anyone but the owner may read.
        (testing::UnderWine() ? "0644" : "0604") +
        "); it should be readable by its owner only "
        "(chmod 600)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calling an empty std::function throws, and most cases have nothing to prepare.
    if (c.prepare) c.prepare();
    RunResult r = sign(c.tsa, c.args, c.profiles);
    expectBothSigned(r);
    expectWarnings(r.err, c.warnings);
  }
  // Reads the sidecar of the last case only, whose mode is off; the tokens of earlier cases must
  // not survive signing again.
  EXPECT_EQ(tokens("a.txt"), 0u);
}

TEST_F(SigningRunWarningsTest, AnAuthorityWithoutADIDStopsTheRunBeforeAnyFile) {
  // libcurl reads no host in it, so no DID can be derived.
  const std::string tsa = authorities({"tsa.sealwick.example/timestamp"});
  RunResult r = sign(tsa);
  EXPECT_EQ(r.exitCode, 1);
  // The whole text is compared, leading newline included, because this message holds no wording
  // from libcurl.
  EXPECT_EQ(r.err,
            "\nError initializing signer: timestamp authority \"tsa.sealwick.example/timestamp\" "
            "has no DID: none is configured and none can be derived from the endpoint\n");
  EXPECT_EQ(r.out.find("Signing as"), std::string::npos) << r.out;
  // Has to come before the loop below, whose runs sign the same directory and create this sidecar.
  EXPECT_FALSE(fs::exists(docs_ / "a.txt.vrfy"));

  // Nothing is asked of it with --no-timestamp or with timestamps off.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-timestamp"}, std::vector<std::string>{}}) {
    // An empty args selects the configuration with mode off; otherwise the failing configuration
    // from above is used unchanged, and only the option makes the difference.
    RunResult off = sign(
        args.empty() ? authorities({"tsa.sealwick.example/timestamp"}, ", \"mode\": \"off\"") : tsa,
        args);
    expectBothSigned(off);
    EXPECT_EQ(off.err, "");
  }
}

}  // namespace
}  // namespace sealwick::signer
