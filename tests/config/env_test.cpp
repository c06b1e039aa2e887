// SPDX-License-Identifier: Apache-2.0
#include "config/env.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/internal.h"
#include "support/process.h"

namespace sealwick::config {
namespace {

using sealwick::testkit::TempDir;
using sealwick::testkit::WriteFile;

TEST(ParseEnvironmentTest, Spellings) {
  const std::pair<const char*, const char*> ok[] = {
      {"dev", "dev"},   {"DEV", "dev"},   {"development", "dev"},     {" Development\t", "dev"},
      {"prod", "prod"}, {"Prod", "prod"}, {"  PRODUCTION  ", "prod"},
  };
  for (const auto& [in, want] : ok) {
    auto env = ParseEnvironment(in);
    ASSERT_TRUE(env) << in;
    EXPECT_EQ(*env, want);
  }
  const std::pair<const char*, const char*> bad[] = {
      {"staging", "unknown environment \"staging\" (want dev or prod)"},
      {"", "unknown environment \"\" (want dev or prod)"},
      {" qa ", "unknown environment \" qa \" (want dev or prod)"},
      {"de v", "unknown environment \"de v\" (want dev or prod)"},
  };
  for (const auto& [in, want] : bad) {
    auto env = ParseEnvironment(in);
    ASSERT_FALSE(env) << in;
    EXPECT_EQ(env.error()->Error(), want);
    EXPECT_EQ(errors::As<errors::SealwickError>(env.error()), nullptr);  // plain errors
  }
}

TEST(EnvironmentTest, Hosts) {
  EXPECT_TRUE(IsDev("dev"));
  EXPECT_FALSE(IsDev("prod"));
  EXPECT_EQ(String("dev"), "dev");
  EXPECT_EQ(APIHost("dev"), "api.dev.sealwick.example");
  EXPECT_EQ(APIHost("prod"), "api.sealwick.example");
  EXPECT_EQ(APIHost(""), "api.sealwick.example");
  EXPECT_EQ(APIURL("dev"), "https://api.dev.sealwick.example");
  EXPECT_EQ(APIURL("prod"), "https://api.sealwick.example");
}

TEST(EnvironmentTest, EnvironmentOfAPIURL) {
  const std::pair<const char*, const char*> cases[] = {
      {"api.dev.sealwick.example", "dev"},
      {"https://api.dev.sealwick.example", "dev"},
      {"http://api.dev.sealwick.example", "dev"},
      {"https://api.dev.sealwick.example/", "dev"},
      {"  https://api.sealwick.example/ ", "prod"},
      {"https://http://api.sealwick.example", "prod"},  // both prefixes, in that order
      {"https://api.sealwick.example//", ""},
      {"https://api.sealwick.example/v1", ""},
      {"https://api.sealwick.example:443", ""},
      {"https://API.sealwick.example", ""},
      {"ftp://api.sealwick.example", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(environmentOfAPIURL(in), want) << in;
}

Config withIdentities(std::vector<std::pair<std::string, std::string>> urls) {
  Config c;
  c.Identities.emplace();
  for (auto& [id, url] : urls) (*c.Identities)[id].emplace().ApiURL = url;
  return c;
}

TEST(RecordedEnvironmentTest, Sources) {
  auto none = RecordedEnvironment(nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Environment, "");
  EXPECT_EQ(none->Source, "");

  Config recorded;
  recorded.Environment = "Production";
  recorded.legacyAPIURL = "https://api.dev.sealwick.example";
  auto r = RecordedEnvironment(&recorded);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Environment, "prod");
  EXPECT_EQ(r->Source, "config.json");

  Config legacy;
  legacy.legacyAPIURL = "https://api.dev.sealwick.example/";
  r = RecordedEnvironment(&legacy);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Environment, "dev");
  EXPECT_EQ(r->Source, "config.json apiUrl");

  // The identity whose ID sorts first decides; null entries and unknown
  // URLs are passed over.
  Config ids = withIdentities({{"b", "https://api.sealwick.example"},
                               {"a", "https://api.dev.sealwick.example"},
                               {"0", "https://elsewhere.example"}});
  (*ids.Identities)["!"] = std::nullopt;
  r = RecordedEnvironment(&ids);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Environment, "dev");
  EXPECT_EQ(r->Source, "config.json apiUrl");

  Config nothing = withIdentities({{"a", "https://elsewhere.example"}});
  r = RecordedEnvironment(&nothing);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Environment, "");

  Config bad;
  bad.Environment = "qa";
  r = RecordedEnvironment(&bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()->Error(),
            "config.json environment: unknown environment \"qa\" (want dev or prod)");
}

class ResolveTest : public ::testing::Test {
 protected:
  std::string write(const std::string& content) {
    WriteFile(path_, content);
    return path_;
  }
  TempDir dir_;
  std::string path_ = (dir_ / "config.json").string();
};

TEST_F(ResolveTest, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no file
    const char* variable;
    const char* env;
    const char* source;
    const char* recorded;
  } cases[] = {
      {"nothing", std::nullopt, "", "prod", "default", ""},
      {"variable only", std::nullopt, "development", "dev", "SEALWICK_ENV", ""},
      {"recorded", R"({"environment":"dev"})", "", "dev", "config.json", "dev"},
      {"inferred", R"({"apiUrl":"https://api.dev.sealwick.example","identities":{}})", "", "dev",
       "config.json apiUrl", "dev"},
      {"recorded nothing", R"({"version":"3.5"})", "Development", "dev", "SEALWICK_ENV", ""},
      {"agreeing", R"({"environment":"prod"})", "PROD", "prod", "SEALWICK_ENV", "prod"},
      {"unreadable config", "{not json", "dev", "dev", "SEALWICK_ENV", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path_);
    if (c.config) write(*c.config);
    auto res = resolveEnvironment(c.variable, path_);
    ASSERT_TRUE(res) << c.name << ": " << res.error()->Error();
    EXPECT_EQ(res->Environment, c.env) << c.name;
    EXPECT_EQ(res->Source, c.source) << c.name;
    EXPECT_EQ(res->Recorded, c.recorded) << c.name;
    EXPECT_EQ(res->ConfigPath, path_) << c.name;
  }
}

TEST_F(ResolveTest, Errors) {
  write(R"({"environment":"prod"})");
  auto res = resolveEnvironment("dev", path_);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error()->Error(),
            "config.json was created for prod, but SEALWICK_ENV=dev.\n"
            "  Unset SEALWICK_ENV, or move this installation deliberately with: "
            "sealwick-setup --env dev");

  res = resolveEnvironment("staging", path_);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error()->Error(),
            "SEALWICK_ENV: unknown environment \"staging\" (want dev or prod)");

  write(R"({"environment":"qa"})");
  res = resolveEnvironment("", path_);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error()->Error(),
            "config.json environment: unknown environment \"qa\" (want dev or prod)");
}

}  // namespace
}  // namespace sealwick::config
