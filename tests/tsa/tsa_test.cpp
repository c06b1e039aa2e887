// SPDX-License-Identifier: Apache-2.0
// The authority without its HTTP server: the strict request reader, the
// service's answers (with a clock the test controls), the audit log's
// group commit and torn lines, and a key rotation taken while serving.
#include "tsa/tsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "didcore/document.h"
#include "testkit/files.h"
#include "timestamp/timestamp.h"

namespace sealwick::tsa {
namespace {

// Calls the authority's functions directly, most tests on a fresh directory of their own.
// Authority goes through the start-up steps in order: Init fills the directory, Take loads the
// signer, AuditLog::Open opens the log, and Service joins them with the clock; stamp then passes
// one valid request to Handle. What comes back is checked against the files on disk: token
// signatures against did.json, and the log through CheckAudit. The reader and the routes are
// covered by tables that pair an input with its expected error text.
const std::string kImprint(64, 'a');
const std::string kNonce = "bm9uY2Utbm9uY2Utbm9uYw==";

// Each argument replaces one member of an otherwise valid request, so a case built with it is
// refused for that member alone.
std::string request(const std::string& imprint = kImprint, const std::string& alg = "SHA-256",
                    const std::string& nonce = kNonce) {
  return nlohmann::json{{"messageImprint", imprint}, {"hashAlgorithm", alg}, {"nonce", nonce}}
      .dump();
}

struct RequestCase {
  const char* name;
  std::string body;
  std::string error;  // empty: accepted
};

class ParseRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ParseRequestTest, AcceptsOnlyTheProtocolsRequest) {
  auto got = ParseRequest(GetParam().body);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(got) << errors::Text(got.error());
    // Every accepted case has to carry kNonce, as this compares against it.
    EXPECT_EQ(got->Nonce, kNonce);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(errors::Text(got.error()), GetParam().error);
  }
}

// Several cases sit just past a limit: 63 hex digits, 64 characters with one "g", and kMaxBody + 1
// blanks, which must be refused for size before anything is parsed. The nonce of 23 "!" and "="
// has the right length, so only its alphabet can fail it. A repeated member and a second value
// after the object both count as not being a JSON object.
INSTANTIATE_TEST_SUITE_P(
    All, ParseRequestTest,
    ::testing::Values(
        RequestCase{"Valid", request(), ""},
        RequestCase{"UpperCaseHex", request(std::string(64, 'F')), ""},
        RequestCase{"NotJSON", "messageImprint=aa", "request is not a JSON object"},
        RequestCase{"Array", "[]", "request is not a JSON object"},
        RequestCase{"TrailingValue", request() + "{}", "request is not a JSON object"},
        RequestCase{"DuplicateMember",
                    R"({"messageImprint":")" + kImprint + R"(","messageImprint":")" + kImprint +
                        R"(","hashAlgorithm":"SHA-256","nonce":")" + kNonce + R"("})",
                    "request is not a JSON object"},
        RequestCase{"ExtraMember",
                    R"({"messageImprint":")" + kImprint +
                        R"(","hashAlgorithm":"SHA-256","nonce":")" + kNonce +
                        R"(","certReq":true})",
                    "unknown request member \"certReq\""},
        RequestCase{"MissingNonce",
                    R"({"messageImprint":")" + kImprint + R"(","hashAlgorithm":"SHA-256"})",
                    "request needs messageImprint, hashAlgorithm and nonce"},
        RequestCase{
            "NumberNonce",
            R"({"messageImprint":")" + kImprint + R"(","hashAlgorithm":"SHA-256","nonce":1})",
            "request member \"nonce\" is not a string"},
        RequestCase{"LowerCaseAlgorithm", request(kImprint, "sha-256"),
                    "unsupported hashAlgorithm: only \"SHA-256\""},
        RequestCase{"SHA512", request(kImprint, "SHA-512"),
                    "unsupported hashAlgorithm: only \"SHA-256\""},
        RequestCase{"ShortImprint", request(std::string(63, 'a')),
                    "messageImprint must be 64 hex digits"},
        RequestCase{"NonHexImprint", request(std::string(63, 'a') + "g"),
                    "messageImprint must be 64 hex digits"},
        RequestCase{"ShortNonce", request(kImprint, "SHA-256", "bm9uY2U="),
                    "nonce must be 24 characters of base64"},
        RequestCase{"NonceNotBase64", request(kImprint, "SHA-256", std::string(23, '!') + "="),
                    "nonce must be 24 characters of base64"},
        RequestCase{"Oversized", std::string(kMaxBody + 1, ' '), "request body over 4096 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

class FakeClock final : public Clock {
 public:
  // Time itself is real; only the synchronisation state is under the test's control.
  text::Instant Now() const override { return text::Now(); }
  ClockState State() const override { return state; }
  ClockState state = ClockState::kUnsynchronised;
};

// Fails whenever it is asked, so a Take that needed a passphrase would fail the test instead of
// waiting for input.
const pemio::PassphraseSource kNoPassphrase = [](const std::string&, int) {
  return errors::Result<pemio::SecretBytes>(errors::Fail(errors::Plain("no passphrase here")));
};

// dir comes first and is therefore destroyed last, after the service that owns the audit log
// inside it.
struct Authority {
  testkit::TempDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<Service> service;

  explicit Authority(bool allowUnsynced = true,
                     const std::string& did = "did:web:tsa.sealwick.example:stamps") {
    EXPECT_TRUE(Init(dir.path().string(), did, "", text::Now()));
    auto signer = Take(dir.path().string(), kNoPassphrase, *clock);
    EXPECT_TRUE(signer) << errors::Text(signer.error());
    auto log = AuditLog::Open((dir / "audit.log").string(), kDefaultAuditMaxBytes);
    EXPECT_TRUE(log);
    // Signer and log are moved into the service, but the clock is shared: a test can change its
    // state later and the running service sees it. The last option becomes the prefix of serial
    // numbers, as in test-1.
    service = std::make_unique<Service>(std::move(*signer), clock, std::move(*log),
                                        ServiceOptions{allowUnsynced, "test"});
  }
  // Read from disk on each call, so a document changed by a key rotation is seen; a copy taken
  // earlier would lack the new key.
  didcore::DIDDocument document() const {
    return *didcore::ParseDIDDocument(testkit::ReadFile(dir / "did.json"));
  }
  // Handle is called without a socket, so the flag for an oversized body and the client's address
  // are supplied here.
  Reply stamp() { return service->Handle("POST", "/timestamp", request(), false, "127.0.0.1"); }
};

// Returns a value, so a fatal assertion cannot be used in it. A body that does not decode is
// reported and an empty proof returned, which lets the calling test go on.
timestamp::TimestampProof tokenOf(const Reply& r) {
  auto token = json::Decode<timestamp::TimestampProof>(r.Body);
  EXPECT_TRUE(token) << r.Body;
  return token ? *token : timestamp::TimestampProof{};
}

TEST(ServiceTest, IssuesATokenOfExactlyTheProtocolsMembersThatItsDocumentVerifies) {
  Authority a;
  Reply r = a.stamp();
  ASSERT_EQ(r.Status, 200) << r.Body;
  // The ordered type keeps the members as they were written, so the comparison covers their order
  // too; the plain json type would sort them by name.
  const auto body = nlohmann::ordered_json::parse(r.Body);
  std::vector<std::string> names;
  for (const auto& [k, v] : body.items()) names.push_back(k);
  EXPECT_EQ(names,
            (std::vector<std::string>{"type", "time", "nonce", "messageImprint", "hashAlgorithm",
                                      "verificationMethod", "proofPurpose", "proofValue"}));
  EXPECT_EQ(body["type"], "SealwickTimestamp2026");
  EXPECT_EQ(body["proofPurpose"], "assertionMethod");
  EXPECT_EQ(body["verificationMethod"], "did:web:tsa.sealwick.example:stamps#tsa-1");
  EXPECT_TRUE(std::regex_match(body["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")))
      << body["time"];
  auto verified = timestamp::VerifyTokenSignature(tokenOf(r), a.document());
  EXPECT_TRUE(verified) << errors::Text(verified.error());
  // Its audit line is there, with a serial number, before the answer.
  auto counts = CheckAudit((a.dir / "audit.log").string(), a.document());
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->Valid, 1u);
  // Parsing the whole file as one value works only while the log holds a single line.
  const auto line = nlohmann::json::parse(testkit::ReadFile(a.dir / "audit.log"));
  EXPECT_EQ(line["serial"], "test-1");
  EXPECT_EQ(line["client"], "127.0.0.1");
}

TEST(ServiceTest, RefusesToStampWhileTheClockIsUnsynchronised) {
  Authority a(/*allowUnsynced=*/false);
  Reply r = a.stamp();
  EXPECT_EQ(r.Status, 503);
  EXPECT_EQ(timestamp::errorText(r.Body), "clock not synchronised");
  EXPECT_EQ(a.service->Handle("GET", "/healthz", "", false, "").Status, 503);
  // The count is 1 although /healthz has answered 503 as well: only the refused stamp is counted.
  EXPECT_NE(
      a.service->Handle("GET", "/metrics", "", false, "")
          .Body.find("sealwick_tsa_requests_refused_total{reason=\"clock_unsynchronised\"} 1\n"),
      std::string::npos);
  // Nothing is rebuilt or reloaded; the service has to ask the clock again for the next request.
  a.clock->state = ClockState::kSynchronised;
  EXPECT_EQ(a.stamp().Status, 200);
  EXPECT_EQ(a.service->Handle("GET", "/healthz", "", false, "").Status, 200);
}

struct RouteCase {
  const char* name;
  const char* method;
  const char* path;
  bool tooLarge;
  int status;
  std::string error;  // the error body's message; empty: no error
};

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, AnswersOrRefusesInTheProtocolsErrorBody) {
  const RouteCase& c = GetParam();
  Authority a;
  // The valid request goes to every route, GETs included. In the TooLarge case the body is small,
  // so the 413 comes from the flag alone.
  Reply r = a.service->Handle(c.method, c.path, request(), c.tooLarge, "");
  EXPECT_EQ(r.Status, c.status) << r.Body;
  if (!c.error.empty()) {
    EXPECT_EQ(r.ContentType, "application/json");
    EXPECT_EQ(timestamp::errorText(r.Body), c.error);
  }
  // HTTP requires an Allow header with a 405, naming the methods the path does take.
  if (c.status == 405) {
    EXPECT_FALSE(r.Allow.empty());
  }
}

// did:web turns the colon before "stamps" into a path, so the document belongs at
// /stamps/did.json; it is served at the well-known path too. Paths match exactly: a trailing slash
// on /timestamp gives 404.
INSTANTIATE_TEST_SUITE_P(
    All, RouteTest,
    ::testing::Values(
        RouteCase{"Stamp", "POST", "/timestamp", false, 200, ""},
        RouteCase{"TooLarge", "POST", "/timestamp", true, 413, "request body over 4096 bytes"},
        RouteCase{"GetTimestamp", "GET", "/timestamp", false, 405, "method not allowed"},
        RouteCase{"PutTimestamp", "PUT", "/timestamp", false, 405, "method not allowed"},
        RouteCase{"UnknownPath", "POST", "/timestamp/", false, 404, "not found"},
        RouteCase{"WellKnown", "GET", "/.well-known/did.json", false, 200, ""},
        RouteCase{"DIDPath", "GET", "/stamps/did.json", false, 200, ""},
        RouteCase{"PostDocument", "POST", "/stamps/did.json", false, 405, "method not allowed"},
        RouteCase{"Health", "GET", "/healthz", false, 200, ""},
        RouteCase{"Metrics", "GET", "/metrics", false, 200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RotateTest, TheSwitchRetiresTheOldKeySoItsTokensStillVerify) {
  Authority a;
  const auto before = tokenOf(a.stamp());
  // Changes only the directory. The service keeps the signer it already holds until Reload hands
  // it a new one, which is why the next stamp still names the old key.
  auto next = Rotate(a.dir.path().string(), "", text::Now());
  ASSERT_TRUE(next) << errors::Text(next.error());
  EXPECT_EQ(next->Fragment, "tsa-2");
  // Not taken yet: the old key still signs, and a second rotation waits.
  EXPECT_EQ(tokenOf(a.stamp()).VerificationMethod, before.VerificationMethod);
  EXPECT_FALSE(Rotate(a.dir.path().string(), "", text::Now()));

  ASSERT_TRUE(
      a.service->Reload([&] { return Take(a.dir.path().string(), kNoPassphrase, *a.clock); }));
  const auto after = tokenOf(a.stamp());
  EXPECT_EQ(after.VerificationMethod, "did:web:tsa.sealwick.example:stamps#tsa-2");
  // Read after the reload, when the old key has moved into the history and the new one alone is
  // listed for assertions.
  const didcore::DIDDocument doc = a.document();
  ASSERT_TRUE(doc.KeyHistory.has_value());
  ASSERT_EQ(doc.KeyHistory->size(), 1u);
  EXPECT_EQ(didcore::Fragment((*doc.KeyHistory)[0].ID), "tsa-1");
  EXPECT_LE((*doc.KeyHistory)[0].Deactivated, after.Time);
  EXPECT_EQ(*doc.AssertionMethod,
            std::vector<std::string>{"did:web:tsa.sealwick.example:stamps#tsa-2"});
  // The earlier token must verify through the key history, since its key is no longer an assertion
  // method.
  for (const auto& t : {before, after}) {
    auto ok = timestamp::VerifyTokenSignature(t, doc);
    EXPECT_TRUE(ok) << t.VerificationMethod << ": " << errors::Text(ok.error());
  }
  // The whole log checks against the rotated document.
  auto counts = CheckAudit((a.dir / "audit.log").string(), doc);
  ASSERT_TRUE(counts);
  // Three stamps were made: one before the rotation, one while it was pending, and one after the
  // switch.
  EXPECT_EQ(counts->Valid, 3u);
  EXPECT_TRUE(counts->Problems.empty());
  // A third key takes a fragment never used.
  EXPECT_EQ(Rotate(a.dir.path().string(), "", text::Now())->Fragment, "tsa-3");
}

TEST(AuditLogTest, ConcurrentLinesShareSyncsAndAllArrive) {
  testkit::TempDir dir;
  auto log = AuditLog::Open((dir / "audit.log").string(), kDefaultAuditMaxBytes);
  ASSERT_TRUE(log);
  constexpr int kThreads = 8, kLines = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        EXPECT_TRUE((*log)->Append(nlohmann::json{{"t", t}, {"i", i}}.dump()));
    });
  for (auto& th : threads) th.join();
  const std::string text = testkit::ReadFile(dir / "audit.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kLines);
  // With 8 * 100 = 800 lines, fewer than 800 syncs means that at least one sync covered several
  // lines.
  EXPECT_LT((*log)->Syncs(), static_cast<uint64_t>(kThreads * kLines));
}

TEST(AuditLogTest, ATornLastLineIsSkippedAndClosedOffOnReopening) {
  Authority a;
  a.stamp();
  const auto path = a.dir / "audit.log";
  std::string first = testkit::ReadFile(path);
  // Append ends each line itself, so the newline is taken off before this line is written again
  // below.
  first.pop_back();
  {
    // Written past the log object and without a newline, as a process leaves it when it dies in
    // the middle of a line.
    std::ofstream out(path, std::ios::app);
    out << R"({"serial":"test-2","time":"2026-)";
  }
  auto counts = CheckAudit(path.string(), a.document());
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->Valid, 1u);
  EXPECT_EQ(counts->Torn, 1u);
  EXPECT_TRUE(counts->Problems.empty());
  // After a restart the log carries on on a line of its own.
  auto log = AuditLog::Open(path.string(), kDefaultAuditMaxBytes);
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->Append(first));
  counts = CheckAudit(path.string(), a.document());
  ASSERT_TRUE(counts);
  // The repeated entry counts again, as its signature still holds; the fragment, now in the middle
  // of the file, is still counted as torn and not as a problem.
  EXPECT_EQ(counts->Valid, 2u);
  EXPECT_EQ(counts->Torn, 1u);
  EXPECT_TRUE(counts->Problems.empty());
}

TEST(AuditLogTest, ALogPastItsSizeIsRenamedAside) {
  testkit::TempDir dir;
  auto log = AuditLog::Open((dir / "audit.log").string(), 100);
  ASSERT_TRUE(log);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE((*log)->Append(std::string(60, 'x')));
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    // A line is 60 characters and a newline. One line (61) is under the limit of 100 and a second
    // brings the file to 122, so no file may hold a third.
    EXPECT_LE(std::filesystem::file_size(e.path()), 2 * 61u) << e.path();
  }
  // Five lines at no more than two a file need at least three files: 2 + 2 + 1.
  EXPECT_GE(files, 3u);
}

}  // namespace
}  // namespace sealwick::tsa
