// SPDX-License-Identifier: Apache-2.0
#include "config/tsa.h"

#include <gtest/gtest.h>

#include "config/config.h"

namespace sealwick::config {
namespace {

using namespace std::chrono_literals;

Config withTSA(const char* text) {
  auto cfg = json::Decode<Config>(text);
  EXPECT_TRUE(cfg) << text;
  return cfg ? *cfg : Config{};
}

TEST(TSATest, DefaultsWithoutBlock) {
  const Config empty;
  for (const Config* cfg : {static_cast<const Config*>(nullptr), &empty}) {
    auto list = TSAAuthorities(cfg);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Endpoint, "https://tsa.sealwick.example/timestamp");
    EXPECT_EQ(list[0].DID, "did:web:tsa.sealwick.example");
    EXPECT_FALSE(list[0].Required);
    EXPECT_EQ(TSAMode(cfg), "best-effort");
    EXPECT_EQ(TSATimeout(cfg), 10s);
    EXPECT_EQ(TSAMaxDrift(cfg), 60s);
  }
}

TEST(TSATest, DefaultEndpointFollowsRecordedEnvironment) {
  struct {
    const char* config;
    const char* want;
  } cases[] = {
      {R"({"environment":"dev"})", "https://tsa.dev.sealwick.example/timestamp"},
      {R"({"environment":"DEVELOPMENT"})", "https://tsa.dev.sealwick.example/timestamp"},
      {R"({"identities":{"a":{"apiUrl":"https://api.dev.sealwick.example"}}})",
       "https://tsa.dev.sealwick.example/timestamp"},
      {R"({"environment":"prod"})", "https://tsa.sealwick.example/timestamp"},
      {R"({"environment":"qa"})", "https://tsa.sealwick.example/timestamp"},
      {R"({})", "https://tsa.sealwick.example/timestamp"},
  };
  for (const auto& c : cases) {
    Config cfg = withTSA(c.config);
    EXPECT_EQ(defaultTSAEndpoint(&cfg), c.want) << c.config;
    auto list = TSAAuthorities(&cfg);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Endpoint, c.want) << c.config;
  }
  EXPECT_EQ(defaultTSAEndpoint(nullptr), "https://tsa.sealwick.example/timestamp");
}

TEST(TSATest, Authorities) {
  struct Case {
    const char* name;
    const char* config;
    std::vector<TSAAuthority> want;
  } cases[] = {
      {"entries win over block endpoint",
       R"({"tsa":{"endpoint":"https://block.example/ts","did":"did:web:block.example",
          "authorities":[{"endpoint":"  https://A.example:444/ts?x=1  ","required":true},
                         {"endpoint":"https://b.example/ts","did":" did:web:custom "},
                         {"endpoint":"https://a.example:444/ts"}]}})",
       {{"https://A.example:444/ts?x=1", "did:web:a.example%3A444", true},
        {"https://b.example/ts", "did:web:custom", false},
        {"https://a.example:444/ts", "did:web:a.example%3A444", false}}},
      {"blank entries fall back to the block",
       R"({"tsa":{"endpoint":" https://block.example/ts ","did":" did:web:blockdid ",
          "authorities":[{"endpoint":"  ","did":"did:web:ignored","required":true},{}]}})",
       {{"https://block.example/ts", "did:web:blockdid", false}}},
      {"block endpoint derives its DID",
       R"({"tsa":{"endpoint":"https://Block.Example/ts"}})",
       {{"https://Block.Example/ts", "did:web:block.example", false}}},
      {"block DID with the default endpoint",
       R"({"environment":"dev","tsa":{"did":"did:web:d"}})",
       {{"https://tsa.dev.sealwick.example/timestamp", "did:web:d", false}}},
      {"endpoint without host",
       R"({"tsa":{"authorities":[{"endpoint":"tsa.example/ts"}]}})",
       {{"tsa.example/ts", "", false}}},
  };
  for (const auto& c : cases) {
    Config cfg = withTSA(c.config);
    auto got = TSAAuthorities(&cfg);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Endpoint, c.want[i].Endpoint) << c.name << " #" << i;
      EXPECT_EQ(got[i].DID, c.want[i].DID) << c.name << " #" << i;
      EXPECT_EQ(got[i].Required, c.want[i].Required) << c.name << " #" << i;
    }
  }
}

TEST(TSATest, ModeTimeoutDrift) {
  const std::pair<const char*, const char*> modes[] = {
      {" Required ", "required"},
      {"OFF", "off"},
      {"off", "off"},
      {"BEST-EFFORT", "best-effort"},
      {"strict", "best-effort"},
      {"", "best-effort"},
  };
  for (const auto& [mode, want] : modes) {
    Config cfg;
    cfg.TSA.emplace().Mode = mode;
    EXPECT_EQ(TSAMode(&cfg), want) << mode;
  }
  const std::pair<int64_t, std::chrono::nanoseconds> timeouts[] = {
      {0, 10s},
      {-5, 10s},
      {1, 1ms},
      {2500, 2500ms},
      {600000, 10min},
      // Beyond ten minutes the limit applies; such values once overflowed
      // the deadline.
      {600001, 10min},
      {99999999999999, 10min},
      {INT64_MAX, 10min},
  };
  for (const auto& [ms, want] : timeouts) {
    Config cfg;
    cfg.TSA.emplace().TimeoutMs = ms;
    EXPECT_EQ(TSATimeout(&cfg), want) << ms;
  }
  const std::pair<int64_t, std::chrono::nanoseconds> drifts[] = {
      {0, 60s}, {-1, 60s}, {1, 1s}, {300, 300s}, {INT64_MAX, std::chrono::nanoseconds::max()},
  };
  for (const auto& [s, want] : drifts) {
    Config cfg;
    cfg.TSA.emplace().MaxDriftSeconds = s;
    EXPECT_EQ(TSAMaxDrift(&cfg), want) << s;
  }
}

// The DID names the host libcurl connects to, however the URL is spelt.
TEST(DIDWebForURLTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://tsa.example/timestamp", "did:web:tsa.example"},
      {"https://TSA.Example:444/any/path", "did:web:tsa.example%3A444"},
      {"  https://tsa.example  ", "did:web:tsa.example"},
      {"http://user:pw@tsa.example:8080/p?q=1#f", "did:web:tsa.example%3A8080"},
      {"https://tsa.example?x=@evil.example", "did:web:tsa.example"},
      {"https://tsa.example#@evil.example", "did:web:tsa.example"},
      {"https://[::1]:8443/ts", "did:web:[%3A%3A1]%3A8443"},
      {"https://[2001:DB8::1]/ts", "did:web:[2001%3Adb8%3A%3A1]"},
      {"https://127.0.0.1:9000", "did:web:127.0.0.1%3A9000"},
      // Spellings libcurl reads leniently: these once gave no DID at all,
      // and a token signed by anyone passed.
      {"https:/tsa.example/timestamp", "did:web:tsa.example"},
      {"https:///tsa.example/timestamp", "did:web:tsa.example"},
      {"https://h:1\\@tsa.example/", "did:web:tsa.example"},
      {"https://evil.example\\@tsa.example/", "did:web:tsa.example"},
      {"https:///path", "did:web:path"},
      // What libcurl contacts, not what is written.
      {"http://127.1:8080/", "did:web:127.0.0.1%3A8080"},
      {"https://%74sa.example/", "did:web:tsa.example"},
      {"https://tsa.example:0443/", "did:web:tsa.example%3A443"},
      {"https://tsa.example:/x", "did:web:tsa.example"},
      // Nothing libcurl would connect to.
      {"//tsa.example/x", ""},
      {"tsa.example/timestamp", ""},
      {"/timestamp", ""},
      {"mailto:ann@example.com", ""},
      {"file:///etc/hosts", ""},
      {"https://:443/", ""},
      {"https://tsa.example:44x/", ""},
      {"https://[::1/", ""},
      {"https://tsa example/", ""},
      {"https://tsa.example\n/", ""},
      {"https://tsa.example%2F/", ""},
      {"", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(DIDWebForURL(url), want) << url;
}

}  // namespace
}  // namespace sealwick::config
