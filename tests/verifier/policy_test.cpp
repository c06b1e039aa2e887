// SPDX-License-Identifier: Apache-2.0
// The trust policy is applied before the network is asked: a token of an
// authority that does not count is reported without its DID being
// resolved, and a sidecar with more tokens than the verifier takes fails
// before any request. The loopback server counts what it is asked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testkit/authority.h"
#include "testkit/files.h"
#include "testkit/tls_server.h"
#include "text/rfc3339.h"
#include "timestamp/timestamp.h"
#include "verifier/verifier.h"
#include "vrfy/document.h"

namespace sealwick::verifier {
namespace {

using testkit::TestAuthority;
using testkit::TLSServer;

constexpr char kHash[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

class PolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keys = testkit::AuthorityKeys::Generate();
    ASSERT_TRUE(keys);
    keys_ = *keys;
    // An authority's document, which asserts with its key, also made to
    // authenticate with it: the manifest proof's key must be so listed.
    auto signerDoc = nlohmann::json::parse(TestAuthority::Document(srv_.DID(":signer"), keys_));
    signerDoc["authentication"] = signerDoc["assertionMethod"];
    signer_ = srv_.ServeDID(":signer", signerDoc.dump());
    vrfy::CreateParams p;
    p.DID = signer_;
    p.KeyID = TestAuthority::kCurrentFragment;
    p.PrivateKey = keys_.Current;
    p.DocumentHash = kHash;
    p.FileName = "report.txt";
    p.FileSize = 4;
    p.MimeType = "text/plain";
    p.Timestamp = text::FormatMicros(text::Now());
    auto doc = vrfy::Create(p);
    ASSERT_TRUE(doc) << errors::Text(doc.error());
    doc_ = *doc;
  }

  // A token over the document by the authority published at suffix (its
  // document served there too: checking it would succeed).
  vrfy::TimestampProof token(const std::string& suffix) {
    const std::string did = srv_.ServeDID(suffix, TestAuthority::Document(srv_.DID(suffix), keys_));
    auto t = json::Decode<vrfy::TimestampProof>(
        TestAuthority::Token(did, TestAuthority::kCurrentFragment, keys_.Current,
                             timestamp::ImprintOf(doc_.ManifestProof.ProofValue).value(),
                             "bm9uY2Utbm9uY2Utbm9uYw==", text::FormatMicros(text::Now())));
    EXPECT_TRUE(t);
    return *t;
  }

  Report verify(const std::vector<vrfy::TimestampProof>& tokens) {
    vrfy::VrfyDocument d = doc_;
    d.TimestampProofs = tokens;
    Policy policy;
    policy.Trusted = {srv_.DID(":tsa")};
    policy.Required = policy.Trusted;
    policy.MinAuthorities = 1;
    const Verifier v(cache::Cache::InHome(home_.path().string(), cache::kDefaultMaxAge),
                     TLSServer::Roots(), policy);
    return v.VerifyText("report.txt", "report.txt.vrfy", vrfy::Encode(d), Digest{kHash, 4});
  }

  TLSServer srv_;
  testkit::TempDir home_;
  testkit::AuthorityKeys keys_;
  std::string signer_;
  vrfy::VrfyDocument doc_;
};

TEST_F(PolicyTest, TokensOfOtherAuthoritiesAreNotFetched) {
  std::vector<vrfy::TimestampProof> tokens = {token(":tsa")};
  for (const char* s : {":other1", ":other2", ":other3"}) tokens.push_back(token(s));
  const Report r = verify(tokens);
  EXPECT_TRUE(r.Verified()) << FormatText(r);
  size_t notCounted = 0;
  for (const Check& c : r.Checks) {
    if (c.Result != Outcome::kNotCounted) continue;
    ++notCounted;
    EXPECT_NE(c.Text.find("is not an authority config.json names, not counted (not checked)"),
              std::string::npos)
        << c.Text;
  }
  EXPECT_EQ(notCounted, 3u);
  EXPECT_GE(srv_.RequestCount(TLSServer::DIDPath(":signer")), 1u);
  EXPECT_GE(srv_.RequestCount(TLSServer::DIDPath(":tsa")), 1u);
  for (const char* s : {":other1", ":other2", ":other3"})
    EXPECT_EQ(srv_.RequestCount(TLSServer::DIDPath(s)), 0u) << s;
}

// At most kMaxTimestamps tokens; one more fails before any request.
TEST_F(PolicyTest, TooManyTokensFailBeforeAnyRequest) {
  const vrfy::TimestampProof trusted = token(":tsa");
  const vrfy::TimestampProof other = token(":other");
  for (const size_t n : {kMaxTimestamps, kMaxTimestamps + 1}) {
    SCOPED_TRACE(n);
    std::vector<vrfy::TimestampProof> tokens(n, other);
    tokens[0] = trusted;
    const size_t before = srv_.Requests().size();
    const Report r = verify(tokens);
    if (n <= kMaxTimestamps) {
      EXPECT_TRUE(r.Verified()) << FormatText(r);
      continue;
    }
    ASSERT_EQ(r.Checks.size(), 1u);
    EXPECT_EQ(r.Checks[0].Result, Outcome::kFailed);
    EXPECT_EQ(r.Checks[0].Text, "sidecar: 65 timestamp tokens, at most 64");
    EXPECT_EQ(srv_.Requests().size(), before);
  }
}

}  // namespace
}  // namespace sealwick::verifier
