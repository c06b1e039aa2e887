// SPDX-License-Identifier: Apache-2.0
// The did:web address rule and fetching a document over real HTTPS on
// loopback: every failure names its step, hostile servers are bounded in
// time and size, and repeated fetches share one connection.
#include <gtest/gtest.h>

#include "didcore/resolve.h"
#include "support/ports.h"
#include "testkit/tls_server.h"
#include "text/format.h"

namespace sealwick::didcore {
namespace {

using namespace std::chrono_literals;
using testkit::TLSServer;

struct URLCase {
  std::string did;
  std::string want;  // the URL, or the error text
  // Decides how want is read: true compares it with the URL, false with the complete error text.
  bool ok;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const URLCase& c, std::ostream* os) {
  *os << c.did;
}

class DIDToURLTest : public ::testing::TestWithParam<URLCase> {};

// Refusals are compared in full, not by prefix, so the wording and the quoting of the DID are part
// of what is held fixed.
TEST_P(DIDToURLTest, MapsOrRefuses) {
  const URLCase& c = GetParam();
  auto got = DIDToURL(c.did);
  if (c.ok) {
    ASSERT_TRUE(got) << c.did << ": " << got.error()->Error();
    EXPECT_EQ(*got, c.want);
  } else {
    ASSERT_FALSE(got) << c.did << " gave " << *got;
    EXPECT_EQ(got.error()->Error(), c.want);
    // The refusal is raised by the mapping itself and wraps no lower error.
    EXPECT_EQ(got.error()->Unwrap(), nullptr);
  }
}

// Colons after the host become slashes, and a DID without a path gets /.well-known. Only the exact
// text %3A turns into the port's colon: "sealwick.example%3A8443" gives "sealwick.example:8443",
// while lower-case %3a, like %2F in a path, passes through unchanged. Empty segments are kept, so
// "users:" yields "/users//did.json". The host keeps its letter case, but the "did:web:" prefix
// must be lower case. In error texts the DID is quoted with escapes: a real tab in the input
// appears as a backslash and a t in the raw expected string.
INSTANTIATE_TEST_SUITE_P(
    All, DIDToURLTest,
    ::testing::Values(
        URLCase{"did:web:sealwick.example", "https://sealwick.example/.well-known/did.json", true},
        URLCase{"did:web:sealwick.example%3A8443",
                "https://sealwick.example:8443/.well-known/did.json", true},
        URLCase{"did:web:sealwick.example%3a8443",
                "https://sealwick.example%3a8443/.well-known/did.json", true},
        URLCase{"did:web:sealwick.example:users:alice",
                "https://sealwick.example/users/alice/did.json", true},
        URLCase{"did:web:sealwick.example%3A8443:users:alice",
                "https://sealwick.example:8443/users/alice/did.json", true},
        URLCase{"did:web:sealwick.example:users:", "https://sealwick.example/users//did.json",
                true},
        URLCase{"did:web:sealwick.example:", "https://sealwick.example//did.json", true},
        URLCase{"did:web:Sealwick.EXAMPLE", "https://Sealwick.EXAMPLE/.well-known/did.json", true},
        URLCase{"did:web:sealwick.example:a%2Fb", "https://sealwick.example/a%2Fb/did.json", true},
        URLCase{"did:web:127.0.0.1%3A1", "https://127.0.0.1:1/.well-known/did.json", true},
        URLCase{"did:web:", R"(invalid did:web host in "did:web:")", false},
        URLCase{"did:web::users", R"(invalid did:web host in "did:web::users")", false},
        URLCase{"did:web:user@sealwick.example",
                R"(invalid did:web host in "did:web:user@sealwick.example")", false},
        URLCase{"did:web:seal wick.example",
                R"(invalid did:web host in "did:web:seal wick.example")", false},
        URLCase{"did:web:a.example/x", R"(invalid did:web host in "did:web:a.example/x")", false},
        URLCase{"did:web:a.example?x", R"(invalid did:web host in "did:web:a.example?x")", false},
        URLCase{"did:web:a.example#x", R"(invalid did:web host in "did:web:a.example#x")", false},
        URLCase{"did:web:a.example\t", R"(invalid did:web host in "did:web:a.example\t")", false},
        // The URL is fetched as it reads: the path holds no query, fragment,
        // blank or control character.
        URLCase{"did:web:a.example:x?y", R"(invalid did:web path in "did:web:a.example:x?y")",
                false},
        URLCase{"did:web:a.example:x#y", R"(invalid did:web path in "did:web:a.example:x#y")",
                false},
        URLCase{"did:web:a.example:x y", R"(invalid did:web path in "did:web:a.example:x y")",
                false},
        URLCase{"did:web:a.example:x\x1b", R"(invalid did:web path in "did:web:a.example:x\x1b")",
                false},
        URLCase{"DID:WEB:sealwick.example", R"(not a did:web DID: "DID:WEB:sealwick.example")",
                false},
        URLCase{"did:key:z6Mk", R"(not a did:web DID: "did:key:z6Mk")", false},
        URLCase{"did:web", R"(not a did:web DID: "did:web")", false},
        URLCase{"", R"(not a did:web DID: "")", false},
        URLCase{"did:webx:\"q\"\n", R"(not a did:web DID: "did:webx:\"q\"\n")", false}));

// A format string with three %s places, in order the document id, the stem of the key id and the
// controller. docFor must pass exactly as many arguments.
constexpr char kDoc[] =
    R"({"@context":["https://www.w3.org/ns/did/v1"],"id":"%s",)"
    R"("verificationMethod":[{"id":"%s#key-1","type":"Ed25519VerificationKey2020",)"
    R"("controller":"%s","publicKeyMultibase":"z6Mk"}]})";

std::string docFor(const std::string& did) {
  return text::Format(kDoc, did, did, did);
}

// Ties the address rule to the server: the DID made for ":users:alice" must map to the very URL at
// which the document is served, or the fetch would miss it.
TEST(FetchDIDDocumentTest, FetchesWithOwnHeaders) {
  TLSServer srv;
  const std::string did = srv.DID(":users:alice");
  srv.ServeDID(":users:alice", docFor(did));
  auto url = DIDToURL(did);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, srv.URL("/users/alice/did.json"));

  auto doc = FetchDIDDocument(*url, 10s, testkit::TLSServer::Roots());
  ASSERT_TRUE(doc) << doc.error()->Error();
  EXPECT_EQ(doc->ID, did);
  ASSERT_EQ(doc->VerificationMethod->size(), 1u);

  // The server's own record shows what was really sent: a single GET, with the client's User-Agent
  // and Accept values.
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "GET");
  EXPECT_EQ(reqs[0].Headers.find("User-Agent")->second, "Sealwick-Verifier/1.2");
  EXPECT_EQ(reqs[0].Headers.find("Accept")->second, "application/json");
}

// The target is an absolute https URL on the same server. The "redirect to http" case further down
// is the counterpart that must fail.
TEST(FetchDIDDocumentTest, FollowsRedirectsWithinHTTPS) {
  TLSServer srv;
  const std::string did = srv.DID();
  srv.Serve("/moved/did.json", docFor(did));
  srv.ServeRedirect("/.well-known/did.json", srv.URL("/moved/did.json"), 301);
  auto doc = FetchDIDDocument(*DIDToURL(did), 10s, testkit::TLSServer::Roots());
  ASSERT_TRUE(doc) << doc.error()->Error();
  EXPECT_EQ(doc->ID, did);
}

// A document of exactly `size` bytes that ends in "}".
std::string paddedDocument(size_t size) {
  std::string doc = R"({"id":"did:web:a.example","pad":")";
  // The 2 is for the closing quote and brace added below. For size 100 the opening text takes 33
  // bytes, so 65 letters are appended and 33 + 65 + 2 = 100. The subtraction is unsigned: a size
  // below 35 would wrap round to a huge count.
  doc.append(size - doc.size() - 2, 'p');
  return doc + "\"}";
}

// Both sides of the limit. The closing brace is the last byte, so a reader that stops at
// kMaxDocumentSize has a whole object in the first case and an unclosed one in the second. That is
// why the oversized body is expected to surface as a parse failure and not as a read failure.
TEST(FetchDIDDocumentTest, ReadsAtMostOneMebibyte) {
  TLSServer srv;
  srv.Serve("/exact/did.json", paddedDocument(kMaxDocumentSize));
  srv.Serve("/over/did.json", paddedDocument(kMaxDocumentSize + 1));
  auto exact = FetchDIDDocument(srv.URL("/exact/did.json"), 10s, testkit::TLSServer::Roots());
  ASSERT_TRUE(exact) << exact.error()->Error();
  EXPECT_EQ(exact->ID, "did:web:a.example");
  auto over = FetchDIDDocument(srv.URL("/over/did.json"), 10s, testkit::TLSServer::Roots());
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error()->Error().starts_with("failed to parse DID document: "))
      << over.error()->Error();
}

// One row of the failure table. The name does double duty: it selects the server behaviour in
// setUp and, with other characters replaced, becomes the test's name.
struct FetchFailure {
  std::string name;
  std::string prefix;  // the message, and ": " when a cause follows
  // True also requires a non-null Unwrap(); false requires the text to equal the prefix and no
  // wrapped error.
  bool hasCause;
  bool slow = false;  // the server stalls: the case is about the time-out
};

void PrintTo(const FetchFailure& c, std::ostream* os) {
  *os << c.name;
}

class FetchFailureTest : public ::testing::TestWithParam<FetchFailure> {
 protected:
  // Not GoogleTest's SetUp hook, which takes no argument: the test body calls this with the case
  // name and fetches the URL it returns. The branches match names exactly, so a new row in the
  // table needs its branch here.
  std::string setUp(const std::string& name) {
    srv_ = std::make_unique<TLSServer>();
    const std::string path = "/.well-known/did.json";
    if (name == "refused") return "https://127.0.0.1:" + std::to_string(refusing_.Port()) + path;
    // Certificate options are given at construction, so these cases need a second server. It
    // serves a proper document, which leaves the TLS check as the only reason for the fetch to
    // fail.
    if (name == "unknown CA" || name == "wrong host name") {
      TLSServer::Options opts;
      if (name == "unknown CA")
        opts.UntrustedCA = true;
      else
        opts.SubjectAltNames = {"DNS:did.sealwick.example"};
      other_ = std::make_unique<TLSServer>(opts);
      other_->Serve(path, docFor(other_->DID()));
      return other_->URL(path);
    }
    if (name == "slow headers") srv_->ServeSlowHeaders(path, 10s);
    if (name == "redirect to http") srv_->ServeRedirect(path, "http://127.0.0.1:1/did.json");
    if (name == "404") srv_->Serve(path, "no such DID", 404, "text/plain");
    // The error body never ends: one byte every 50 ms for as long as the client listens. The case
    // expects the plain HTTP 500 message without a cause, so the status has to be reported without
    // waiting for the body to finish.
    if (name == "500 dripping")
      srv_->Get(path, [](const httplib::Request&, httplib::Response& r) {
        r.status = 500;
        r.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(50ms);
          // A false result from write, once the connection is gone, ends the provider and with it
          // the stream.
          return sink.write("x", 1);
        });
      });
    if (name == "slow body") srv_->ServeDrip(path, 100ms, 10s);
    // 2 << 20 is 2,097,152 bytes, twice the limit. As with the document one byte over, the failure
    // belongs to parsing.
    if (name == "2 MiB") srv_->ServeLarge(path, 2 << 20);
    if (name == "string @context")
      srv_->Serve(path, R"({"@context":"https://www.w3.org/ns/did/v1","id":"did:web:x"})");
    if (name == "not JSON") srv_->Serve(path, "<html>hello</html>", 200, "text/html");
    if (name == "empty body") srv_->Serve(path, "");
    // The blank in the host makes the URL itself unusable, so this case stops at creating the
    // request.
    if (name == "bad URL") return "https://exa mple.sealwick.example/.well-known/did.json";
    return srv_->URL(path);
  }

  // Members, not locals of setUp, because the servers and the refusing port have to outlive setUp
  // and stay up during the fetch. GoogleTest builds a new fixture for each case, so no server
  // state carries over.
  std::unique_ptr<TLSServer> srv_;
  std::unique_ptr<TLSServer> other_;
  testing::RefusingPort refusing_;
};

TEST_P(FetchFailureTest, NamesTheFailingStep) {
  const FetchFailure& c = GetParam();
  const std::string url = setUp(c.name);
  // Three seconds where the server stalls for ten (the time-out covers the
  // TLS handshake too, over a second under ThreadSanitizer on a loaded
  // machine); ten elsewhere, so that a loaded machine does not turn the
  // other cases into time-outs.
  auto doc = FetchDIDDocument(url, c.slow ? 3s : 10s, testkit::TLSServer::Roots());
  ASSERT_FALSE(doc) << c.name;
  const std::string text = doc.error()->Error();
  std::string want = c.prefix;
  // Only the HTTP status messages contain the place holder; its two characters give way to the URL
  // just fetched.
  if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, url);
  // With a cause, only the part up to ": " is fixed, because the rest is the wrapped error's own
  // text. Without one the whole message must match.
  if (c.hasCause) {
    EXPECT_TRUE(text.starts_with(want + ": ")) << c.name << ": " << text;
    EXPECT_NE(doc.error()->Unwrap(), nullptr) << c.name;
  } else {
    EXPECT_EQ(text, want) << c.name;
    EXPECT_EQ(doc.error()->Unwrap(), nullptr) << c.name;
  }
}

// The rows follow the stages of a fetch: building the request, connecting and getting headers,
// judging the status, reading the body, parsing. Two rows set slow, one stalling before the
// headers and one during the body, and they are told apart by the step that the message names.
INSTANTIATE_TEST_SUITE_P(
    All, FetchFailureTest,
    ::testing::Values(FetchFailure{"bad URL", "failed to create request", true},
                      FetchFailure{"refused", "HTTP request failed", true},
                      FetchFailure{"unknown CA", "HTTP request failed", true},
                      FetchFailure{"wrong host name", "HTTP request failed", true},
                      FetchFailure{"slow headers", "HTTP request failed", true, true},
                      FetchFailure{"redirect to http", "HTTP request failed", true},
                      FetchFailure{"404", "HTTP 404 fetching %s", false},
                      FetchFailure{"500 dripping", "HTTP 500 fetching %s", false},
                      FetchFailure{"slow body", "failed to read response body", true, true},
                      FetchFailure{"2 MiB", "failed to parse DID document", true},
                      FetchFailure{"string @context", "failed to parse DID document", true},
                      FetchFailure{"not JSON", "failed to parse DID document", true},
                      FetchFailure{"empty body", "failed to parse DID document", true}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique. "string @context" becomes "string__context".
      std::string n;
      // The cast matters because isalnum is undefined for negative values, which a plain char can
      // hold.
      for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// The server is new, so its counters start with this test. Twenty requests over one connection
// mean that the connection outlives a single FetchDIDDocument call and is picked up by the next
// one; a client built afresh for each call would show twenty connections.
TEST(FetchDIDDocumentTest, TwentyFetchesOpenOneConnection) {
  TLSServer srv;
  const std::string did = srv.ServeDID("", docFor(srv.DID()));
  const std::string url = *DIDToURL(did);
  for (int i = 0; i < 20; ++i) {
    auto doc = FetchDIDDocument(url, 10s, testkit::TLSServer::Roots());
    ASSERT_TRUE(doc) << i << ": " << doc.error()->Error();
  }
  EXPECT_EQ(srv.RequestCount("/.well-known/did.json"), 20u);
  EXPECT_EQ(srv.Connections(), 1u);
}

}  // namespace
}  // namespace sealwick::didcore
