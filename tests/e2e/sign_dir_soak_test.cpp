// SPDX-License-Identifier: Apache-2.0
// A soak of sealwick-sign-dir: 300 files against three loopback authorities
// that answer, fail and stall at random (fixed seeds), the third marked
// required. Afterwards the run must add up: every file has exactly one
// line, a failed file has no sidecar and fails for the required authority
// with the usual text, a signed file's sidecar verifies with every token it
// carries, and each token missing from a signed file is named once on
// standard error. Built with -DSEALWICK_TSAN=ON it runs the programs under
// ThreadSanitizer, whose reports would show on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "didcore/resolve.h"
#include "e2e/sidecar_check.h"
#include "signer/signer_fixture.h"
#include "testkit/authority.h"

namespace sealwick::signer {
namespace {

namespace fs = std::filesystem;
using test::Home;
using test::SidecarProblem;
using testkit::TestAuthority;

TEST(SigningSoakTest, ErraticAuthoritiesAndTheRunAddsUp) {
  constexpr int kFiles = 300;
  Home home;
  testkit::TempDir work;
  const fs::path docs = work / "docs";
  fs::create_directories(docs);
  auto nameOf = [](int i) {
    std::string n = std::to_string(i);
    return "f" + std::string(3 - n.size(), '0') + n + ".txt";
  };
  for (int i = 0; i < kFiles; ++i) testkit::WriteFile(docs / nameOf(i), "file " + nameOf(i));

  TestAuthority authorities[3];
  std::string list;
  for (int i = 0; i < 3; ++i) {
    // A stalled answer comes after the time-out.
    authorities[i].SetDelay(std::chrono::milliseconds(700));
    authorities[i].SetErratic(1000 + i, 10, 20);
    list += std::string(i ? ", " : "") + "{\"endpoint\": \"" + authorities[i].Endpoint() + "\"" +
            (i == 2 ? ", \"required\": true}" : "}");
  }
  home.writeConfig("\"ed\": " + Home::profile(home.path("signing.pem")), "ed",
                   "{\"timeoutMs\": 300, \"authorities\": [" + list + "]}");
  testing::RunResult r = testing::RunProgram("sealwick-sign-dir", {docs.string()},
                                             {{"SEALWICK_HOME", home.dir.path().string()}});

  // Standard output: one line per file, then the summary.
  const std::string required = authorities[2].DID();
  const std::regex ok(R"(  \[OK\]   (f\d{3}\.txt))");
  const std::regex failed(
      "  \\[FAIL\\] (f\\d{3}\\.txt) — trusted timestamp required but "
      "unavailable \\(" +
      std::regex_replace(required, std::regex(R"([.%])"), R"(\$&)") +
      ": tsa: .+\\); pass --no-timestamp to sign without one");
  const std::regex summary(R"(Done in \d+\.\ds — (\d+) signed, (\d+) failed, (\d+) total)");
  std::map<std::string, bool> signedFiles;
  int summed[3] = {-1, -1, -1};
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    std::smatch m;
    if (std::regex_match(line, m, ok) || std::regex_match(line, m, failed)) {
      EXPECT_TRUE(signedFiles.emplace(m[1], line[3] == 'O').second) << "twice: " << line;
    } else if (std::regex_match(line, m, summary)) {
      for (int i = 0; i < 3; ++i) summed[i] = std::stoi(m[i + 1]);
    } else if (line.starts_with("  [")) {
      ADD_FAILURE() << "unexpected file line: " << line;
    }
  }
  ASSERT_EQ(signedFiles.size(), static_cast<size_t>(kFiles)) << r.out;
  const int signedCount = static_cast<int>(
      std::count_if(signedFiles.begin(), signedFiles.end(), [](auto& f) { return f.second; }));
  EXPECT_EQ(summed[0], signedCount);
  EXPECT_EQ(summed[1], kFiles - signedCount);
  EXPECT_EQ(summed[2], kFiles);
  EXPECT_EQ(r.exitCode, signedCount == kFiles ? 0 : 1);

  // Standard error: only the authorities that gave a signed file no token.
  const std::regex missing(R"(Warning: (f\d{3}\.txt): a timestamp authority gave no token: )"
                           R"((did:web:[^:]+): tsa: .+)");
  std::map<std::string, int> missingTokens;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) {
    std::smatch m;
    if (std::regex_match(line, m, missing) && m[2] != required) {
      ++missingTokens[m[1]];
    } else {
      ADD_FAILURE() << "unexpected on standard error: " << line;
    }
  }

  // Sidecars: there exactly for the signed files, each intact, its tokens
  // and the warnings together one per authority.
  const didcore::DIDResolver resolve = [](const std::string& did) {
    auto url = didcore::DIDToURL(did);
    if (!url) return errors::Result<didcore::DIDDocument>(errors::Fail(url.error()));
    return didcore::FetchDIDDocument(*url, std::chrono::seconds(5), testkit::TLSServer::Roots());
  };
  int warnedFiles = 0;
  for (const auto& [name, isSigned] : signedFiles) {
    SCOPED_TRACE(name);
    const fs::path file = docs / name;
    ASSERT_EQ(fs::exists(file.string() + ".vrfy"), isSigned);
    if (!isSigned) {
      EXPECT_EQ(missingTokens.count(name), 0u);
      continue;
    }
    EXPECT_EQ(SidecarProblem(file, home.edPublic, &resolve), "");
    auto doc = vrfy::Parse(file.string() + ".vrfy");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->TimestampProofs.size() + missingTokens[name], 3u);
    if (missingTokens[name] > 0) ++warnedFiles;
  }
  // The seeds give every outcome: files failed, files signed with and
  // without warnings.
  EXPECT_GT(kFiles - signedCount, 0);
  EXPECT_GT(warnedFiles, 0);
  EXPECT_GT(signedCount - warnedFiles, 0);
}

}  // namespace
}  // namespace sealwick::signer
