// SPDX-License-Identifier: Apache-2.0
// The timestamping policy over several real authorities on loopback: which
// tokens a document carries, which failures are fatal, and the drift bound.
#include <gtest/gtest.h>

#include "signer/signer.h"
#include "support/process.h"
#include "testkit/authority.h"

namespace sealwick::signer {
namespace {

using sealwick::testkit::TestAuthority;
using Mode = TestAuthority::Mode;

class TimestampPolicyTest : public ::testing::Test {
 protected:
  sealwick::testkit::TempDir home;
  config::Config cfg;
  vrfy::VrfyDocument doc;
  SignResult result;

  // addTrustedTimestamps is called without a signer here, so the manifest proof that the tokens
  // cover has to be filled in first.
  void SetUp() override { doc.ManifestProof.ProofValue = "bWFuaWZlc3Qgc2lnbmF0dXJl"; }

  // Each pair is an authority and its "required" flag, and the order given is the configured order
  // that the tests rely on. The TSA block is replaced whole, so a test may call this again. A
  // maxDrift of 0 leaves a bound of 60 seconds in force, as the DriftBound cases show.
  void configure(std::string mode, std::vector<std::pair<TestAuthority*, bool>> auths,
                 int64_t maxDrift = 0) {
    config::TSAConfig tsa;
    tsa.Mode = std::move(mode);
    tsa.TimeoutMs = 5000;
    tsa.MaxDriftSeconds = maxDrift;
    std::vector<config::TSAAuthority> list;
    for (auto [a, required] : auths) list.push_back({a->Endpoint(), a->DID(), required});
    tsa.Authorities = list;
    cfg.TSA = tsa;
  }

  // The settings of cfg, resolving over a snapshot cache of the test's own.
  TimestampSettings settings() const {
    // The test servers' roots are passed twice: to the resolver that fetches DID documents and to
    // the settings for the token requests.
    return TimestampSettingsOf(cfg,
                               didcore::ResolverOver(cache::Cache((home.path() / "cache").string()),
                                                     testkit::TLSServer::Roots()),
                               testkit::TLSServer::Roots());
  }

  // Writes into the fixture's doc and result, which keep their content between calls. A test that
  // runs more than once has to clear whatever it compares afterwards.
  errors::Status run(SignOptions options = {}) {
    return addTrustedTimestamps(settings(), doc, result, options);
  }
};

TEST_F(TimestampPolicyTest, BestEffortKeepsTheTokensThatVerify) {
  TestAuthority good, bad;
  bad.SetMode(Mode::ForeignKey);
  // The failing authority comes first, so the run must go on past a failure to reach the good one.
  configure("best-effort", {{&bad, false}, {&good, false}});
  ASSERT_TRUE(run());
  ASSERT_EQ(doc.TimestampProofs.size(), 1u);
  EXPECT_EQ(doc.TimestampProofs[0].VerificationMethod, good.DID() + "#tsa-2025");
  // With one token kept, the other authority's failure is a warning. TimestampSkipped is for
  // documents that end up with no token.
  EXPECT_TRUE(result.TimestampSkipped.empty());
  ASSERT_EQ(result.TimestampWarnings.size(), 1u);
  EXPECT_EQ(result.TimestampWarnings[0],
            bad.DID() +
                ": tsa: token failed verification against the TSA's published key: TSA signature "
                "verification failed");
  ASSERT_TRUE(result.Timestamp);
  EXPECT_EQ(result.Timestamp->ProofValue, doc.TimestampProofs[0].ProofValue);
  EXPECT_EQ(result.TSAEndpoints, (std::vector<std::string>{bad.Endpoint(), good.Endpoint()}));
  // This is the first configured endpoint, not the one whose token was kept.
  EXPECT_EQ(result.TSAEndpoint, bad.Endpoint());
}

TEST_F(TimestampPolicyTest, FailuresThatFailTheFile) {
  const std::string advice = "; pass --no-timestamp to sign without one";
  {
    SCOPED_TRACE("a required authority in best-effort mode");
    TestAuthority first, second;
    second.SetMode(Mode::TooManyRequests);
    configure("best-effort", {{&first, false}, {&second, true}});
    auto st = run();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error()->Error(), "trusted timestamp required but unavailable (" + second.DID() +
                                       ": tsa: " + second.Endpoint() +
                                       ": rate limit exceeded: retry in 30 seconds)" + advice);
    // The first authority's token was good, but it must not stay in a document whose timestamping
    // failed.
    EXPECT_TRUE(doc.TimestampProofs.empty());
  }
  {
    SCOPED_TRACE("mode required, one of two failing");
    TestAuthority first, second;
    first.SetMode(Mode::WrongNonce);
    // The mode is matched after trimming and without regard to case. Neither authority carries the
    // flag, so it is the mode that makes a single failure fatal.
    configure(" Required ", {{&first, false}, {&second, false}});
    auto st = run();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error()->Error(),
              "trusted timestamp required but unavailable (" + first.DID() +
                  ": tsa: token nonce does not match the request (replayed or foreign token))" +
                  advice);
  }
  {
    SCOPED_TRACE("RequireTimestamp with mode off asks and fails");
    TestAuthority only;
    only.SetMode(Mode::WrongHashAlgorithm);
    configure("off", {{&only, false}});
    SignOptions o;
    o.RequireTimestamp = true;
    auto st = run(o);
    ASSERT_FALSE(st);
    // One request proves that the authority was asked in spite of mode "off", so the failure comes
    // from its bad token and not from the mode.
    EXPECT_EQ(only.Requests(), 1u);
  }
}

TEST_F(TimestampPolicyTest, NoAuthorityAnswersInBestEffort) {
  TestAuthority a, b;
  a.SetMode(Mode::MissingFields);
  b.SetMode(Mode::WrongType);
  configure("best-effort", {{&a, false}, {&b, false}});
  ASSERT_TRUE(run());
  EXPECT_TRUE(doc.TimestampProofs.empty());
  // When no token is left, the reasons move to TimestampSkipped, joined by "; " in configured
  // order, and are not repeated as warnings.
  EXPECT_TRUE(result.TimestampWarnings.empty());
  EXPECT_FALSE(result.Timestamp);
  EXPECT_EQ(result.TimestampSkipped,
            a.DID() + ": tsa: token is missing time, proofValue or verificationMethod; " + b.DID() +
                ": tsa: unexpected token type \"RFC3161\"");
}

TEST_F(TimestampPolicyTest, AuthorityWithoutDIDReportsAnEmptyName) {
  config::TSAConfig tsa;
  tsa.Mode = "best-effort";
  tsa.Authorities = std::vector<config::TSAAuthority>{{"not-a-url", "", false}};
  cfg.TSA = tsa;
  ASSERT_TRUE(run());
  // rfind with position 0 is a prefix test. The message normally starts with the authority's DID,
  // so an empty one leaves it starting with the colon.
  EXPECT_EQ(result.TimestampSkipped.rfind(": tsa: ", 0), 0u) << result.TimestampSkipped;
}

TEST_F(TimestampPolicyTest, DriftBound) {
  // The bound is inclusive: 60 seconds apart keeps both tokens, 61 seconds drops both. Best-effort
  // then reports the disagreement as the skip reason, while "required" fails with the same text.
  // In the last row 61.4995 seconds is rounded to "1m1.5s", but the message still quotes the
  // token's time unrounded.
  struct Case {
    std::string mode;
    std::string later;
    bool fails;
    size_t tokens;
    std::string disagreement;  // expected duration text, empty when none
  } cases[] = {
      {"best-effort", "2026-12-01T10:01:01Z", false, 0, "1m1s"},
      {"required", "2026-12-01T10:01:01Z", true, 0, "1m1s"},
      {"best-effort", "2026-12-01T10:01:00Z", false, 2, ""},
      {"best-effort", "2026-12-01T10:01:01.4995Z", false, 0, "1m1.5s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.later);
    TestAuthority early, late;
    early.SetTime("2026-12-01T10:00:00Z");
    late.SetTime(c.later);
    // The later authority is configured first, while the expected message names the earlier one
    // first, so the message follows time and not configuration.
    configure(c.mode, {{&late, false}, {&early, false}});
    // Tokens and results of the previous row would otherwise be counted in this one.
    doc.TimestampProofs.clear();
    result = {};
    auto st = run();
    std::string message;
    // Left empty for a row within the bound, so that the comparison with TimestampSkipped below
    // also checks that nothing was reported.
    if (!c.disagreement.empty())
      message = "timestamp authorities disagree by " + c.disagreement + " (" + early.DID() +
                " says 2026-12-01T10:00:00Z, " + late.DID() + " says " + c.later +
                "); one is faulty or lying";
    if (c.fails) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error()->Error(), message);
      continue;
    }
    ASSERT_TRUE(st) << st.error()->Error();
    EXPECT_EQ(doc.TimestampProofs.size(), c.tokens);
    EXPECT_EQ(result.TimestampSkipped, message);
    EXPECT_EQ(result.Timestamps.size(), c.tokens);
  }
}

TEST_F(TimestampPolicyTest, TokensAreOrderedByTime) {
  TestAuthority a, b, c, d;
  a.SetTime("2026-12-01T10:00:02Z");
  b.SetTime("2026-12-01T10:00:00Z");
  c.SetTime("2026-12-01T10:00:01Z");
  d.SetTime("2026-12-01T10:00:00Z");
  // The times lie within two seconds, well inside the drift bound. b and d share a time and are
  // expected in configured order, so the sort must keep equal times as they came.
  configure("required", {{&a, false}, {&b, false}, {&c, false}, {&d, false}});
  ASSERT_TRUE(run());
  std::vector<std::string> order;
  for (const auto& t : doc.TimestampProofs) order.push_back(t.Time + " " + t.VerificationMethod);
  EXPECT_EQ(order, (std::vector<std::string>{"2026-12-01T10:00:00Z " + b.DID() + "#tsa-2025",
                                             "2026-12-01T10:00:00Z " + d.DID() + "#tsa-2025",
                                             "2026-12-01T10:00:01Z " + c.DID() + "#tsa-2025",
                                             "2026-12-01T10:00:02Z " + a.DID() + "#tsa-2025"}));
  ASSERT_TRUE(result.Timestamp);
  // The single Timestamp field is the first token after sorting, hence the earliest, not the first
  // configured.
  EXPECT_EQ(result.Timestamp->VerificationMethod, b.DID() + "#tsa-2025");
  EXPECT_EQ(result.Timestamps.size(), 4u);
}

TEST_F(TimestampPolicyTest, SkipsWithoutAskingAnyone) {
  TestAuthority a;
  struct Case {
    std::string mode;
    bool noTimestamp, requireTimestamp;
    std::string skipped;
  } cases[] = {
      {"required", true, true, "--no-timestamp"},
      {"off", false, false, "disabled in config (tsa.mode = off)"},
      {"OFF", true, false, "--no-timestamp"},
  };
  for (const auto& c : cases) {
    configure(c.mode, {{&a, true}});
    result = {};
    SignOptions o;
    o.NoTimestamp = c.noTimestamp;
    o.RequireTimestamp = c.requireTimestamp;
    ASSERT_TRUE(run(o));
    EXPECT_EQ(result.TimestampSkipped, c.skipped);
    EXPECT_EQ(result.TSAEndpoints, std::vector<std::string>{a.Endpoint()});
    EXPECT_EQ(result.TSAEndpoint, a.Endpoint());
  }
  // The authority is shared by the three runs and flagged as required in each, so this count
  // covers them together.
  EXPECT_EQ(a.Requests(), 0u);
  EXPECT_TRUE(doc.TimestampProofs.empty());
}

TEST_F(TimestampPolicyTest, ResolverCanBeReplaced) {
  TestAuthority a;
  configure("required", {{&a, false}});
  TimestampSettings s = settings();
  // The authority itself answers normally, so the failure can come only from looking up its key.
  // The resolver is replaced after the settings are built, which shows that the lookup goes
  // through this field.
  s.Resolver = [](const std::string& did) -> errors::Result<didcore::DIDDocument> {
    return errors::Fail(errors::Newf("no network for %s", did));
  };
  auto st = addTrustedTimestamps(s, doc, result, {});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error()->Error().find("failed to resolve TSA DID " + a.DID() + ": no network for " +
                                     a.DID()),
            std::string::npos)
      << st.error()->Error();
  // The DID ends at the first '#', even when more follow; without one the text is returned
  // unchanged.
  EXPECT_EQ(timestamp::tsaDID("did:web:x#a#b"), "did:web:x");
  EXPECT_EQ(timestamp::tsaDID("did:web:x"), "did:web:x");
}

}  // namespace
}  // namespace sealwick::signer
