// SPDX-License-Identifier: Apache-2.0
// Two sealwick-tsa authorities, their documents served over loopback HTTPS,
// both required by sealwick-sign-dir; sealwick-verify passes the sidecars,
// and after one authority rotates its key (taken on SIGHUP) the earlier
// sidecars still verify beside the new ones.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/network.h"
#include "support/process.h"
#include "testkit/files.h"
#include "testkit/tls_server.h"

namespace sealwick::e2e {
namespace {

using testing::BackgroundProgram;
using testing::RunProgram;
using testing::RunResult;

// One authority: its directory, the HTTPS server publishing its document as
// the directory holds it now, and the running sealwick-tsa.
struct Authority {
  // Members are built in this order and destroyed in reverse, so the directory exists before any
  // program uses it and outlasts both servers.
  testkit::TempDir dir;
  testkit::TLSServer documents;
  // Taken from documents, which must therefore stay declared above it.
  std::string did = documents.DID();
  std::unique_ptr<BackgroundProgram> server;
  std::string endpoint;

  Authority() {
    // init has to come first: it writes the did.json that is published below and the directory
    // that serve opens. EXPECT is used throughout because a constructor cannot hold the ASSERT
    // macros.
    RunResult init = RunProgram(
        "sealwick-tsa", {"init", "--did", did, "--dir", dir.path().string(), "--no-passphrase"});
    EXPECT_EQ(init.exitCode, 0) << init.out << init.err;
    EXPECT_NE(init.out.find(documents.URL("/.well-known/did.json")), std::string::npos) << init.out;
    const std::filesystem::path doc = dir / "did.json";
    // doc is captured by value, since the local is gone when requests arrive. The file is read
    // again for each request, so a rotated document is published without touching this server.
    documents.Get("/.well-known/did.json", [doc](const httplib::Request&, httplib::Response& res) {
      res.set_content(testkit::ReadFile(doc), "application/json");
    });
    // Port 0 lets the system pick a free port, so two authorities can run side by side; the real
    // port is known only from the program's output.
    server = std::make_unique<BackgroundProgram>(
        "sealwick-tsa", std::vector<std::string>{"serve", "--dir", dir.path().string(), "--listen",
                                                 "127.0.0.1:0", "--allow-unsynced-clock"});
    EXPECT_TRUE(server->WaitFor("Listening on ")) << server->Output();
    std::smatch m;
    // The match results point into this string, so it needs a name and must outlive m.
    const std::string out = server->Output();
    if (std::regex_search(out, m, std::regex("Listening on (http://127.0.0.1:\\d+)")))
      endpoint = m[1].str() + "/timestamp";
  }
};

class TSAEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.Ready()) << net_.Problem();
    // The programs trust the network's authority and this process's.
    testkit::WriteFile(roots_ / "ca.pem", testkit::ReadFile(net_.Path("tls/ca.pem")) +
                                              testkit::ReadFile(testkit::TLSServer::CAFile()));
    env_ = net_.Env();
    // Replaces any value that Env() set, so the file has to hold both authorities' certificates.
    env_["SSL_CERT_FILE"] = (roots_ / "ca.pem").string();
    const std::string configPath = net_.Path("home/config.json");
    auto config = nlohmann::ordered_json::parse(testkit::ReadFile(configPath));
    // Both endpoints are known by now, because a_ and b_ are constructed before SetUp runs. With
    // mode and both entries required, a stamp missing from either is no longer just a warning.
    config["tsa"] = {{"mode", "required"},
                     {"authorities",
                      {{{"endpoint", a_.endpoint}, {"did", a_.did}, {"required", true}},
                       {{"endpoint", b_.endpoint}, {"did", b_.did}, {"required", true}}}}};
    testkit::WriteFile(configPath, config.dump(2));
  }

  // Signs one file in a directory of its own; the sidecar's tokens' methods.
  std::vector<std::string> sign(const testkit::TempDir& tree, const std::string& name) {
    testkit::WriteFile(tree / name, "contents of " + name + "\n");
    RunResult r = RunProgram("sealwick-sign-dir", {tree.path().string(), "--profile", "pq"}, env_);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> methods;
    // Without a sidecar the list stays empty, so the caller's comparison fails with a readable
    // message instead of an exception from reading the file.
    if (!std::filesystem::exists(tree / (name + ".vrfy"))) return methods;
    const auto doc = nlohmann::json::parse(testkit::ReadFile(tree / (name + ".vrfy")));
    for (const auto& t : doc["timestampProofs"]) methods.push_back(t["verificationMethod"]);
    // Token order is not under test, so this side and the expected side are both sorted before
    // they are compared.
    std::sort(methods.begin(), methods.end());
    return methods;
  }
  void verify(const std::filesystem::path& file) {
    RunResult r = RunProgram("sealwick-verify", {file.string()}, env_);
    EXPECT_EQ(r.exitCode, 0) << file << "\n" << r.out << r.err;
  }

  testing::TestNetwork net_;
  testkit::TempDir roots_;
  std::map<std::string, std::string> env_;
  Authority a_, b_;
};

TEST_F(TSAEndToEndTest, SignedWithBothAndStillVerifiedAfterARotation) {
  testkit::TempDir first, second;
  auto before = sign(first, "report.txt");
  auto expected = std::vector<std::string>{a_.did + "#tsa-1", b_.did + "#tsa-1"};
  // The DIDs contain ports picked at run time, so which of the two sorts first changes from run to
  // run.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(before, expected);
  verify(first / "report.txt");

  RunResult rotate = RunProgram("sealwick-tsa", {"rotate", "--dir", a_.dir.path().string()});
  ASSERT_EQ(rotate.exitCode, 0) << rotate.out << rotate.err;
  a_.server->Signal(SIGHUP);
  // The signal is handled on the server's own time. Signing before it reports the reload could
  // still bring a token under the old key and fail the comparison below.
  ASSERT_TRUE(a_.server->WaitFor("Reloaded")) << a_.server->Output();

  auto after = sign(second, "later.txt");
  // Only a_ was rotated, so b_ must still sign with its first key.
  expected = {a_.did + "#tsa-2", b_.did + "#tsa-1"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
  verify(second / "later.txt");
  // The sidecar from before the rotation is checked again with nothing in it changed: its token
  // names tsa-1, which the document now served must still account for.
  verify(first / "report.txt");
  // The authority's own log checks against its rotated document.
  RunResult audit = RunProgram(
      "sealwick-tsa", {"audit", (a_.dir / "audit.log").string(), "--dir", a_.dir.path().string()});
  EXPECT_EQ(audit.exitCode, 0) << audit.out << audit.err;
  // One token for report.txt under tsa-1 and one for later.txt under tsa-2; verifying asked the
  // authority for none.
  EXPECT_NE(audit.out.find("2 tokens, 2 valid, 0 invalid"), std::string::npos) << audit.out;
}

}  // namespace
}  // namespace sealwick::e2e
