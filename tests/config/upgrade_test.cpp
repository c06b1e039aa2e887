// SPDX-License-Identifier: Apache-2.0
#include "config/upgrade.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "support/process.h"

namespace sealwick::config {
namespace {

using sealwick::testkit::ReadFile;
using sealwick::testkit::TempDir;
using sealwick::testkit::WriteFile;

TEST(UpgradeHelpersTest, DidWebHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"did:web:Example.COM", "example.com"},
      {"did:web:Example.com%3A8443:users:ann", "example.com%3a8443"},
      {"did:web:acme.example:org:sales", "acme.example"},
      {"did:web:", ""},
      {"did:key:z6Mk", ""},
      {"DID:web:example.com", ""},
      {"did:WEB:example.com", ""},
      {"did:web", ""},
      {"", ""},
  };
  for (const auto& [did, want] : cases) EXPECT_EQ(didWebHost(did), want) << did;
  EXPECT_EQ(IdentityIDForDID("did:web:ACME.example:org:x"), "acme.example");
  EXPECT_EQ(IdentityIDForDID("did:key:abc"), "business");
  EXPECT_EQ(IdentityIDForDID(""), "business");
}

TEST(UpgradeHelpersTest, KindList) {
  EXPECT_EQ(kindList({"org", "department", ""}), "(untyped)+department+org");
  EXPECT_EQ(kindList({"individual", ""}), "(untyped)+individual");
  EXPECT_EQ(kindList({"org"}), "org");
  EXPECT_EQ(kindList({}), "");
}

class LegacyTest : public ::testing::Test {
 protected:
  errors::Result<Config> load(const std::string& content) {
    WriteFile(path_, content);
    return Load(path_);
  }
  TempDir dir_;
  std::string path_ = (dir_ / "config.json").string();
};

TEST_F(LegacyTest, ProfessionalCase) {
  const std::string text = R"({"version":"3.0","apiToken":"tok","customerId":"c1",
    "apiUrl":"https://api.dev.sealwick.example",
    "profiles":{"me":{"did":"did:web:pro.example:user:ann","keyType":"individual"}}})";
  auto cfg = load(text);
  ASSERT_TRUE(cfg) << cfg.error()->Error();
  EXPECT_TRUE(cfg->converted);
  EXPECT_EQ(cfg->Version, "3.5");
  EXPECT_EQ(cfg->Environment, "dev");
  EXPECT_EQ(cfg->legacyAPIURL, "https://api.dev.sealwick.example");
  ASSERT_TRUE(cfg->Identities);
  ASSERT_EQ(cfg->Identities->size(), 1u);
  const Identity& id = *cfg->Identities->at("professional");
  EXPECT_EQ(id.Kind, "professional");
  EXPECT_EQ(id.Role, "");
  EXPECT_EQ(id.DID, "did:web:pro.example:user:ann");
  EXPECT_EQ(id.OrgDID, "");
  EXPECT_FALSE(id.Member);
  EXPECT_EQ(id.ApiToken, "tok");
  EXPECT_EQ(id.CustomerID, "c1");
  EXPECT_EQ(id.ApiURL, "https://api.dev.sealwick.example");
  EXPECT_EQ(cfg->Profiles.at("me")->Identity, "professional");
  // The file on disk is untouched, and converting again gives the same.
  EXPECT_EQ(ReadFile(path_), text);
  auto again = Load(path_);
  ASSERT_TRUE(again);
  EXPECT_EQ(json::Encode(*again, json::kCompactHTML), json::Encode(*cfg, json::kCompactHTML));
}

TEST_F(LegacyTest, MemberCase) {
  auto cfg = load(R"({"environment":"prod","apiUrl":"https://api.dev.sealwick.example",
    "member":{"uuid":"u-1","slug":"ann","did":"did:web:Acme.example:members:ann",
              "orgDid":"did:web:ACME.example%3A444:org"},
    "profiles":{"a":{"did":"did:web:acme.example"},"b":{"keyType":""},"n":null}})");
  ASSERT_TRUE(cfg) << cfg.error()->Error();
  const Identity& id = *cfg->Identities->at("acme.example%3a444");
  EXPECT_EQ(id.Kind, "business");
  EXPECT_EQ(id.Role, "member");
  EXPECT_EQ(id.DID, "did:web:Acme.example:members:ann");
  EXPECT_EQ(id.OrgDID, "did:web:ACME.example%3A444:org");
  ASSERT_TRUE(id.Member);
  EXPECT_EQ(id.Member->Slug, "ann");
  EXPECT_EQ(cfg->Profiles.at("a")->Identity, "acme.example%3a444");
  EXPECT_EQ(cfg->Profiles.at("b")->Identity, "acme.example%3a444");
  EXPECT_FALSE(cfg->Profiles.at("n"));
  EXPECT_EQ(cfg->Environment, "prod");  // never overwritten
}

TEST_F(LegacyTest, OrganisationCase) {
  struct Case {
    const char* name;
    const char* profiles;
    const char* wantID;
    const char* wantDID;
  } cases[] = {
      {"org profile", R"({"x":{"did":"did:web:other.example"},
          "o":{"keyType":"org","did":"did:web:ACME.Example:org:sales"}})",
       "acme.example", "did:web:ACME.Example:org:sales"},
      {"active key id", R"({"a":{"keyId":"active","did":"did:web:shop.example:team"}})",
       "shop.example", "did:web:shop.example:team"},
      // Pass 2 skips :user: and :public: DIDs; pass 3 skips :user: but
      // takes the host of another profile.
      {"active user skipped", R"({"a":{"keyId":"active","did":"did:web:u.example:user:ann"},
          "b":{"keyType":"department","did":"did:web:Dept.example:sales"}})",
       "dept.example", "did:web:dept.example"},
      {"non web DID", R"({"o":{"keyType":"org","did":"did:key:z6Mk"}})", "business",
       "did:key:z6Mk"},
  };
  for (const auto& c : cases) {
    auto cfg = load(std::string(R"({"customerId":"c","profiles":)") + c.profiles + "}");
    ASSERT_TRUE(cfg) << c.name << ": " << cfg.error()->Error();
    ASSERT_TRUE(cfg->Identities) << c.name;
    ASSERT_TRUE(cfg->Identities->contains(c.wantID)) << c.name;
    const Identity& id = *cfg->Identities->at(c.wantID);
    EXPECT_EQ(id.Kind, "business") << c.name;
    EXPECT_EQ(id.Role, "org") << c.name;
    EXPECT_EQ(id.DID, c.wantDID) << c.name;
    EXPECT_EQ(id.OrgDID, c.wantDID) << c.name;
    EXPECT_EQ(id.CustomerID, "c") << c.name;
    EXPECT_EQ(cfg->Environment, "") << c.name;
  }
}

TEST_F(LegacyTest, Refusals) {
  struct Case {
    const char* name;
    const char* content;
    const char* reason;
  } cases[] = {
      {"member beside org", R"({"member":{"uuid":"u"},"profiles":{"o":{"keyType":"org"},"x":{}}})",
       "a member block beside (untyped)+org profiles is more than one identity"},
      {"professional beside untyped",
       R"({"apiToken":"t","profiles":{"p":{"keyType":"individual"},"u":{}}})",
       "a hosted Professional profile beside (untyped)+individual profiles is more than one "
       "identity"},
      {"two professionals",
       R"({"apiToken":"t","profiles":{"p":{"keyType":"individual"},"q":{"keyType":"individual"}}})",
       "2 hosted Professional profiles share one token"},
      {"professional beside a null entry",
       R"({"apiToken":"t","profiles":{"p":{"keyType":"individual"},"n":null}})",
       "2 hosted Professional profiles share one token"},
      {"customer id alone", R"({"customerId":"c"})",
       "no organisation profile to name the business identity"},
      {"only user DIDs", R"({"apiToken":"t","profiles":{"a":{"did":"did:web:x.example:user:a"}}})",
       "no organisation profile to name the business identity"},
      {"empty member uuid, nothing else", R"({"member":{"uuid":"","did":"did:web:m.example"}})",
       "no organisation profile to name the business identity"},
  };
  for (const auto& c : cases) {
    auto cfg = load(c.content);
    ASSERT_FALSE(cfg) << c.name;
    EXPECT_EQ(cfg.error()->Error(),
              "config.json (" + path_ +
                  ") predates identities and cannot be converted automatically; run "
                  "sealwick-setup again to enrol: " +
                  c.reason)
        << c.name;
  }
}

TEST_F(LegacyTest, NotConverted) {
  // An empty identities object is not absent.
  auto cfg = load(R"({"apiToken":"t","customerId":"c","identities":{},"profiles":{}})");
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->converted);
  EXPECT_TRUE(cfg->Identities->empty());

  // No legacy root member: nothing to convert. A legacy apiUrl is still kept.
  cfg = load(R"({"apiUrl":"https://api.sealwick.example","profiles":{"p":{}}})");
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->converted);
  EXPECT_FALSE(cfg->Identities);
  EXPECT_EQ(cfg->legacyAPIURL, "https://api.sealwick.example");

  // Legacy members of the wrong type are ignored, not fatal.
  cfg = load(R"({"apiToken":5,"member":"x","profiles":{"p":{}}})");
  ASSERT_TRUE(cfg) << cfg.error()->Error();
  EXPECT_FALSE(cfg->converted);
}

TEST_F(LegacyTest, EmptyMemberUUIDFallsThrough) {
  auto cfg = load(R"({"apiToken":"t","member":{"uuid":""},
      "profiles":{"p":{"keyType":"individual","did":"did:web:p.example"}}})");
  ASSERT_TRUE(cfg) << cfg.error()->Error();
  EXPECT_TRUE(cfg->Identities->contains("professional"));
}

}  // namespace
}  // namespace sealwick::config
