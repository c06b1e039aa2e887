// SPDX-License-Identifier: Apache-2.0
// RequestTimestamp against a real authority on loopback: every check of the
// token in order, the error texts, and verification against the published key.
#include <gtest/gtest.h>

#include <thread>

#include "cache/cache.h"
#include "didcore/resolve.h"
#include "support/ports.h"
#include "support/process.h"
#include "testkit/authority.h"
#include "timestamp/timestamp.h"

namespace sealwick::timestamp {
namespace {

using namespace std::chrono_literals;
using sealwick::testkit::TestAuthority;
using Mode = TestAuthority::Mode;

constexpr std::string_view kValue = "c2lnbmF0dXJlIG9mIHRoZSBtYW5pZmVzdA==";

// A client that trusts the loopback servers.
http::Client loopback() {
  // Passes the test servers' roots so that the TLS handshake can succeed; the time limit under
  // test is the separate timeout argument of RequestTimestamp.
  return http::Client(std::chrono::nanoseconds(0), testkit::TLSServer::Roots());
}

// Googletest builds a new fixture for each test, so the authority's mode, its request count and
// the cache directory don't carry over. Member order matters: resolver is initialised from home's
// path, so home must be declared first, and it is destroyed last, after the resolver that uses its
// directory.
class RequestTimestampTest : public ::testing::Test {
 protected:
  sealwick::testkit::TempDir home;
  TestAuthority tsa;
  DIDResolver resolver = didcore::ResolverOver(cache::Cache((home.path() / "cache").string()),
                                               testkit::TLSServer::Roots());

  // expected is the DID the token's signer must have. With verify false the resolver pointer is
  // null, which skips the signature check but keeps the others.
  errors::Result<TimestampProof> request(std::string_view expected, bool verify = true,
                                         text::Duration timeout = 5s) {
    return RequestTimestamp(http::Context(), kValue, tsa.Endpoint(), timeout, expected,
                            verify ? &resolver : nullptr, loopback());
  }
};

TEST_F(RequestTimestampTest, AcceptsAVerifiedToken) {
  auto token = request(tsa.DID());
  ASSERT_TRUE(token) << token.error()->Error();
  EXPECT_EQ(token->Type, "SealwickTimestamp2026");
  EXPECT_EQ(token->MessageImprint, ImprintOf(kValue).value());
  EXPECT_EQ(token->HashAlgorithm, "SHA-256");
  EXPECT_EQ(token->VerificationMethod, tsa.DID() + "#tsa-2025");
  EXPECT_EQ(token->ProofPurpose, "assertionMethod");
  EXPECT_EQ(token->Nonce.size(), 24u);
  EXPECT_TRUE(VerifyTimestamp(*token, kValue, resolver));
  // The request carried exactly our fields and a fresh nonce.
  std::vector<sealwick::testkit::RecordedRequest> reqs;
  // Resolving the authority's DID may fetch its document from this same server, so the POST alone
  // is picked out as the timestamp request.
  for (auto& r : tsa.Server().Requests())
    if (r.Method == "POST") reqs.push_back(r);
  ASSERT_EQ(reqs.size(), 1u);
  auto body = json::Parse(reqs[0].Body);
  ASSERT_TRUE(body);
  // Comparing the raw body fixes field order and spacing too. The nonce is taken from the returned
  // token, which proves that the token echoes the one sent.
  EXPECT_EQ(reqs[0].Body, "{\"messageImprint\":\"" + ImprintOf(kValue).value() +
                              "\",\"hashAlgorithm\":\"SHA-256\",\"nonce\":\"" + token->Nonce +
                              "\"}");
  auto header = [&](const char* name) {
    auto it = reqs[0].Headers.find(name);
    return it == reqs[0].Headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("Accept"), "application/json");
  EXPECT_EQ(header("User-Agent"), "sealwick-sign");
}

TEST_F(RequestTimestampTest, ChecksTheTokenInOrder) {
  const std::string ep = tsa.Endpoint();
  // UpperCaseImprint is accepted because the imprint is compared without regard to case, whereas
  // the algorithm name must match exactly, so "sha-256" is refused. The wants that end in a colon
  // or in "valid at " are followed by more text, hence the prefix match.
  struct Case {
    Mode mode;
    std::string want;  // prefix of the error text; empty: success
  } cases[] = {
      {Mode::WrongType, "tsa: unexpected token type \"RFC3161\""},
      {Mode::WrongNonce, "tsa: token nonce does not match the request (replayed or foreign token)"},
      {Mode::UpperCaseImprint, ""},
      {Mode::WrongHashAlgorithm, "tsa: unexpected hash algorithm \"sha-256\""},
      {Mode::MissingFields, "tsa: token is missing time, proofValue or verificationMethod"},
      {Mode::TrailingValue, "tsa: response is not a timestamp token: "},
      {Mode::Oversized, "tsa: response is not a timestamp token: "},
      {Mode::TooManyRequests, "tsa: " + ep + ": rate limit exceeded: retry in 30 seconds"},
      {Mode::ServerErrorHTML, "tsa: " + ep + " returned 500: <html><head><title>500"},
      {Mode::ForeignKey,
       "tsa: token failed verification against the TSA's published key: TSA signature verification "
       "failed"},
      {Mode::ChangedNonceSigned,
       "tsa: token failed verification against the TSA's published key: TSA signature verification "
       "failed"},
      {Mode::RetiredKey,
       "tsa: token failed verification against the TSA's published key: TSA key \"tsa-2024\" not "
       "valid at "},
  };
  for (const auto& c : cases) {
    tsa.SetMode(c.mode);
    auto got = request(tsa.DID());
    if (c.want.empty()) {
      EXPECT_TRUE(got) << static_cast<int>(c.mode) << ": " << got.error()->Error();
      continue;
    }
    ASSERT_FALSE(got) << static_cast<int>(c.mode);
    EXPECT_EQ(got.error()->Error().substr(0, c.want.size()), c.want) << got.error()->Error();
  }
}

TEST_F(RequestTimestampTest, LongErrorPageIsCutAt200Bytes) {
  tsa.SetMode(Mode::ServerErrorHTML);
  auto got = request(tsa.DID());
  ASSERT_FALSE(got);
  std::string prefix = "tsa: " + tsa.Endpoint() + " returned 500: ";
  std::string text = got.error()->Error();
  // This must hold before the substr below, which would throw if the text were shorter than the
  // prefix.
  ASSERT_EQ(text.rfind(prefix, 0), 0u);
  std::string shown = text.substr(prefix.size());
  EXPECT_EQ(shown.size(), 200u + 3u);
  EXPECT_EQ(shown.substr(200), "\xe2\x80\xa6");
  EXPECT_EQ(shown.rfind("<html>", 0), 0u);  // surrounding white space trimmed first
}

TEST_F(RequestTimestampTest, TheSignerDIDIsAlwaysCompared) {
  auto other = request("did:web:someone.else.example");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error()->Error(), "tsa: token signed by \"" + tsa.DID() +
                                        "\", expected \"did:web:someone.else.example\"");
  // Without an expected DID any DID's valid token would pass, so nothing is
  // asked at all.
  auto unknown = request("");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error()->Error(),
            "tsa: no DID is known for " + tsa.Endpoint() + " to check its tokens against");
  // The count of 1 comes from the call for the other DID.
  EXPECT_EQ(tsa.Requests(), 1u);
  // Without a resolver a token that passes the other checks is returned unverified.
  EXPECT_TRUE(request(tsa.DID(), /*verify=*/false));
}

// The DID expected of an endpoint comes from the parse the request connects
// with, however oddly the endpoint is spelt, so a server reached as
// "localhost" can't pass off the token of the authority at 127.0.0.1.
TEST_F(RequestTimestampTest, OddlySpeltEndpointsAreHeldToTheHostTheyReach) {
  const std::string port = std::to_string(tsa.Server().Port());
  // One slash, three slashes, and user information holding a backslash. URL parsers disagree on
  // the last: some end the host at the backslash and would find u, others read on to the @ and
  // find the host put in place of %s.
  const std::string spellings[] = {"https:/%s:" + port + "/timestamp",
                                   "https:///%s:" + port + "/timestamp",
                                   "https://u:1\\@%s:" + port + "/timestamp"};
  for (const std::string& spelling : spellings) {
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      std::string endpoint = spelling;
      endpoint.replace(endpoint.find("%s"), 2, host);
      SCOPED_TRACE(endpoint);
      config::Config cfg;
      // The endpoint is the entry's only text, so the DID read back below has to be derived from
      // it.
      cfg.TSA.emplace().Authorities = {{endpoint, "", false}};
      const auto authorities = config::TSAAuthorities(&cfg);
      ASSERT_EQ(authorities.size(), 1u);
      const std::string did = authorities[0].DID;
      auto got =
          RequestTimestamp(http::Context(), kValue, endpoint, 5s, did, &resolver, loopback());
      if (host == "127.0.0.1") {
        EXPECT_EQ(did, tsa.DID());
        EXPECT_TRUE(got) << got.error()->Error();
      } else {
        // did:web writes the port's colon as %3A, because plain colons separate the parts of a
        // DID.
        EXPECT_EQ(did, "did:web:localhost%3A" + port);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error()->Error(),
                  "tsa: token signed by \"" + tsa.DID() + "\", expected \"" + did + "\"");
      }
    }
  }
}

TEST_F(RequestTimestampTest, KeyValidityFollowsTheTokenTime) {
  // The retired key signs tokens inside its window.
  tsa.SetMode(Mode::RetiredKey);
  // At the authority's default time this key is refused, as the table above shows; the time set
  // here falls inside its window.
  tsa.SetTime("2024-06-01T12:00:00Z");
  EXPECT_TRUE(request(tsa.DID()));
  // The current key was created later than this token claims.
  tsa.SetMode(Mode::Normal);
  // SetTime above stays in force across the change of mode, so the token is still dated
  // 2024-06-01.
  auto early = request(tsa.DID());
  ASSERT_FALSE(early);
  EXPECT_EQ(
      early.error()->Error(),
      "tsa: token failed verification against the TSA's published key: TSA key \"tsa-2025\" not "
      "valid at 2024-06-01T12:00:00Z");
}

TEST_F(RequestTimestampTest, ResolutionFailureIsAResolveErrorInTheChain) {
  DIDResolver failing = [](const std::string&) -> errors::Result<didcore::DIDDocument> {
    return errors::Fail(errors::New("network unreachable"));
  };
  auto got = RequestTimestamp(http::Context(), kValue, tsa.Endpoint(), 5s, tsa.DID(), &failing,
                              loopback());
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error()->Error(),
      "tsa: token failed verification against the TSA's published key: failed to resolve TSA DID " +
          tsa.DID() + ": network unreachable");
  // As looks through the wrapping errors for the typed one, so a caller can get the DID without
  // reading the message.
  const ResolveError* re = errors::As<ResolveError>(got.error());
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->DID, tsa.DID());
}

TEST_F(RequestTimestampTest, InputAndTransportFailures) {
  // The expected DID is empty in these two calls as well, yet the errors name the endpoint and the
  // value, so those checks come before the one for a DID.
  EXPECT_EQ(
      RequestTimestamp(http::Context(), kValue, "", 1s, "", nullptr, loopback()).error()->Error(),
      "tsa: endpoint is required");
  EXPECT_EQ(RequestTimestamp(http::Context(), "", tsa.Endpoint(), 1s, "", nullptr, loopback())
                .error()
                ->Error(),
            "tsa: nothing to timestamp");
  auto bad = RequestTimestamp(http::Context(), kValue, "http://[::1", 1s, "did:web:tsa.example",
                              nullptr, loopback());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error()->Error().rfind("tsa: bad endpoint \"http://[::1\": ", 0), 0u)
      << bad.error()->Error();

  sealwick::testing::RefusingPort closed;
  const std::string refusing = "https://127.0.0.1:" + std::to_string(closed.Port()) + "/timestamp";
  // A DID is given because an empty one would be refused before the connection is tried.
  auto refused =
      RequestTimestamp(http::Context(), kValue, refusing, 2s,
                       "did:web:127.0.0.1%3A" + std::to_string(closed.Port()), nullptr, loopback());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->Error().rfind("tsa: request to " + refusing + " failed: ", 0), 0u)
      << refused.error()->Error();

  // A slow authority runs into the time limit (it would answer correctly,
  // much later).
  tsa.SetMode(Mode::Slow);
  tsa.SetDelay(30s);
  auto slow = request(tsa.DID(), true, 300ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error()->Error().rfind("tsa: request to " + tsa.Endpoint() + " failed: ", 0), 0u)
      << slow.error()->Error();
}

TEST_F(RequestTimestampTest, CancellingTheContextAbortsTheExchange) {
  tsa.SetMode(Mode::Slow);
  tsa.SetDelay(30s);
  http::Context ctx = http::Context().WithCancel();
  // The thread cancels its own copy of ctx and the request holding the other must see it, so
  // copies share one cancellation state.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  // The 60s limit and the 30s delay are both far beyond the 200ms cancel, so neither should end
  // the exchange first.
  auto got = RequestTimestamp(ctx, kValue, tsa.Endpoint(), 60s, tsa.DID(), nullptr, loopback());
  // Join comes before the ASSERT: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable calls std::terminate.
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(errors::Is(got.error(), http::ErrCanceled())) << got.error()->Error();
}

TEST(VerifyTimestampTest, RejectsBrokenTokensBeforeResolving) {
  int calls = 0;
  DIDResolver counting = [&](const std::string&) -> errors::Result<didcore::DIDDocument> {
    ++calls;
    return errors::Fail(errors::New("unreachable"));
  };
  TimestampProof t;
  // The first fault is the empty fragment after #. Each later step removes the previous fault and
  // adds one, so the message shows which check fired. ProofValue stays empty because none of the
  // calls gets as far as the signature.
  t.HashAlgorithm = "SHA-256";
  t.MessageImprint = ImprintOf("v").value();
  t.VerificationMethod = "did:web:tsa.example#";
  t.Time = "2026-01-02T10:00:00Z";
  EXPECT_EQ(VerifyTimestamp(t, "v", counting).error()->Error(),
            "invalid TSA verificationMethod \"did:web:tsa.example#\"");
  t.VerificationMethod = "did:web:tsa.example#k";
  EXPECT_EQ(VerifyTimestamp(t, "other", counting).error()->Error(),
            "timestamp message imprint does not match the manifest signature");
  t.HashAlgorithm = "SHA-512";
  EXPECT_EQ(VerifyTimestamp(t, "v", counting).error()->Error(),
            "unsupported timestamp hash algorithm \"SHA-512\"");
  EXPECT_EQ(calls, 0);
}

TEST(VerifyTimestampTest, BadBase64ProofFailsTheSignatureCheck) {
  TestAuthority tsa;
  didcore::DIDDocument doc;
  auto fetched = didcore::FetchDIDDocument(tsa.Server().URL("/.well-known/did.json"), 5s,
                                           testkit::TLSServer::Roots());
  ASSERT_TRUE(fetched) << fetched.error()->Error();
  // Hands out a copy of the document whatever DID is asked for, so the key lookup succeeds and the
  // outcome depends on the token alone.
  DIDResolver fixed = [&](const std::string&) -> errors::Result<didcore::DIDDocument> {
    return *fetched;
  };
  TimestampProof t;
  t.HashAlgorithm = "SHA-256";
  t.MessageImprint = ImprintOf("v").value();
  t.VerificationMethod = tsa.DID() + "#tsa-2025";
  t.Time = "2026-01-02T10:00:00Z";
  t.Nonce = "AAAAAAAAAAAAAAAAAAAAAA==";
  // Method, imprint and time all pass, which leaves the proof text as the fault. Bad base64 gives
  // the same message as a signature that doesn't match.
  t.ProofValue = "not base64!";
  EXPECT_EQ(VerifyTimestamp(t, "v", fixed).error()->Error(), "TSA signature verification failed");
}

}  // namespace
}  // namespace sealwick::timestamp
