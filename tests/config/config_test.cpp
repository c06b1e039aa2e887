// SPDX-License-Identifier: Apache-2.0
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/process.h"

namespace sealwick::config {
namespace {

using sealwick::testkit::ReadFile;
using sealwick::testkit::TempDir;
using sealwick::testkit::WriteFile;

// Profiles: work (keyId k-work), home (keyId shared), other (keyId "work":
// a name that equals another profile's key id), a null entry.
constexpr const char* kConfig = R"({
  "version": "3.5",
  "created": "2024-01-01T00:00:00Z",
  "displayName": "Ann",
  "ActiveProfile": "home",
  "emailMap": {"ann@example.com": "work", "ann@home.example": "home", "ghost@example.com": "gone"},
  "profiles": {
    "work": {"did": "did:web:work.example", "keyType": "org", "keyId": "k-work",
             "privateKeyPath": "/keys/work.pem", "encryptKeyId": "x-work", "identity": "work.example",
             "grantVersion": 3},
    "home": {"DID": "did:web:home.example", "keyId": "shared", "pqKeyId": "pq", "pqPrivateKeyPath": "/k/pq"},
    "other": {"did": "did:web:other.example", "keyId": "work"},
    "empty": null
  },
  "identities": {
    "work.example": {"kind": "business", "role": "org", "did": "did:web:work.example",
                     "apiUrl": "https://api.sealwick.example", "member": {"uuid": "u1"}},
    "nothing": null
  },
  "service": {"apiPort": 8080},
  "trustRegistries": [{"did": "did:web:reg.example", "disabled": true}],
  "tsa": {"mode": "required", "authorities": [{"endpoint": "https://t.example/ts"}]},
  "unknownMember": {"ignored": [1, 2, 3]}
})";

class ConfigFileTest : public ::testing::Test {
 protected:
  // Each call replaces the same config.json in the test's directory, so a test must load one text
  // before it writes the next.
  std::string write(const std::string& content) {
    std::string path = (dir_ / "config.json").string();
    WriteFile(path, content);
    return path;
  }
  TempDir dir_;
};

TEST_F(ConfigFileTest, LoadsEveryRecord) {
  auto cfg = Load(write(kConfig));
  ASSERT_TRUE(cfg) << cfg.error()->Error();
  EXPECT_EQ(cfg->Version, "3.5");
  EXPECT_EQ(cfg->DisplayName, "Ann");
  EXPECT_EQ(cfg->ActiveProfile, "home");  // member spelled ActiveProfile
  EXPECT_EQ(cfg->EmailMap.size(), 3u);
  ASSERT_EQ(cfg->Profiles.size(), 4u);
  // A null profile stays in the map as a key without a value, so it counts towards the four and
  // must be tested before it is dereferenced.
  EXPECT_FALSE(cfg->Profiles.at("empty").has_value());
  const Profile& work = *cfg->Profiles.at("work");
  EXPECT_EQ(work.KeyType, "org");
  EXPECT_EQ(work.PrivateKeyPath, "/keys/work.pem");
  EXPECT_EQ(work.EncryptKeyID, "x-work");
  EXPECT_EQ(work.GrantVersion, 3);
  // This profile spells the member "DID", and it is read like "did".
  EXPECT_EQ(cfg->Profiles.at("home")->DID, "did:web:home.example");
  EXPECT_EQ(cfg->Profiles.at("home")->PQPrivateKeyPath, "/k/pq");
  ASSERT_TRUE(cfg->Identities);
  EXPECT_EQ(cfg->Identities->at("work.example")->Member->UUID, "u1");
  // Null identities follow the same rule as null profiles: key present, value absent.
  EXPECT_FALSE(cfg->Identities->at("nothing").has_value());
  EXPECT_EQ(cfg->Service->APIPort, 8080);
  ASSERT_EQ(cfg->TrustRegistries.size(), 1u);
  EXPECT_TRUE(cfg->TrustRegistries[0].Disabled);
  EXPECT_EQ(cfg->TSA->Authorities.at(0).Endpoint, "https://t.example/ts");
  EXPECT_FALSE(cfg->converted);
}

TEST_F(ConfigFileTest, WrittenRecordsReadBack) {
  auto cfg = Load(write(kConfig));
  ASSERT_TRUE(cfg);
  std::string text = json::Encode(*cfg, json::kIndented);
  auto again = Load(write(text));
  ASSERT_TRUE(again) << again.error()->Error();
  // Two encodings are compared, not the input, because the input uses spellings such as
  // "ActiveProfile" and "DID" that are written back as "activeProfile" and "did".
  EXPECT_EQ(json::Encode(*again, json::kIndented), text);
}

// An empty want means that the error must have a cause but its wording is left open.
struct LoadErrorCase {
  const char* name;
  std::string content;
  std::string want;  // the error text after "invalid config.json: "
};

class LoadErrorTest : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(LoadErrorTest, ReportsInvalidConfig) {
  TempDir dir;
  std::string path = (dir / "config.json").string();
  WriteFile(path, GetParam().content);
  auto cfg = Load(path);
  ASSERT_FALSE(cfg);
  // Callers see one outer error with a fixed message, and the precise reason sits in its cause.
  // Both pointers are asserted first, since the checks after them dereference.
  const auto* err = errors::As<errors::SealwickError>(cfg.error());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message, "invalid config.json");
  ASSERT_NE(err->Cause, nullptr);
  if (!GetParam().want.empty()) {
    EXPECT_EQ(err->Cause->Error(), GetParam().want);
  }
}

// Type errors name the member by its dotted path, so a number in keyId of profile work is reported
// as profiles.work.keyId. Repeated members are refused at the root and in nested objects alike,
// instead of letting one of them win. The 100000 open brackets must end in an error at the 512
// level limit.
INSTANTIATE_TEST_SUITE_P(
    All, LoadErrorTest,
    ::testing::Values(
        LoadErrorCase{"empty", "", ""}, LoadErrorCase{"not json", "version: 3", ""},
        LoadErrorCase{"trailing", "{} {}", ""},
        LoadErrorCase{"array root", "[]", "value must be an object, not array"},
        LoadErrorCase{"wrong type", R"({"profiles":{"work":{"keyId":7}}})",
                      "profiles.work.keyId must be a string, not number"},
        LoadErrorCase{"profile not object", R"({"profiles":{"work":"x"}})",
                      "profiles.work must be an object, not string"},
        LoadErrorCase{"fraction", R"({"service":{"apiPort":80.5}})",
                      "service.apiPort must be a 64-bit integer, not a number with a fraction or "
                      "exponent or beyond 64 bits"},
        LoadErrorCase{"duplicate root", R"({"activeProfile":"a","activeProfile":"b"})",
                      "duplicate member name \"activeProfile\""},
        LoadErrorCase{"duplicate profile", R"({"profiles":{"w":{},"w":{}}})",
                      "duplicate member name \"w\""},
        LoadErrorCase{"bad utf8", "{\"displayName\":\"\xff\"}", ""},
        LoadErrorCase{"deep", std::string(100000, '['), "nesting deeper than 512 levels"}),
    [](const auto& info) {
      // The test framework does not allow blanks in test names, so "wrong type" becomes
      // "wrong_type".
      std::string n = info.param.name;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

TEST_F(ConfigFileTest, ReadFailures) {
  std::string missing = (dir_ / "nope.json").string();
  auto cfg = Load(missing);
  ASSERT_FALSE(cfg);
  // The whole text is the outer message, a colon and the cause, which itself names the operation,
  // the path and the system's reason.
  EXPECT_EQ(cfg.error()->Error(),
            "failed to read config.json: open " + missing + ": No such file or directory");

  auto isDir = Load(dir_.path().string());
  ASSERT_FALSE(isDir);
  // Just the outer part is compared, leaving the reason given for a directory open.
  EXPECT_TRUE(isDir.error()->Error().starts_with("failed to read config.json: "));

  // Neither waits for a writer nor reads forever.
  const std::string fifo = (dir_ / "fifo.json").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end.
  // Both must be turned away by file type before any content is read.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    auto special = Load(path);
    ASSERT_FALSE(special) << path;
    EXPECT_EQ(special.error()->Error(),
              "failed to read config.json: open " + path + ": not a regular file");
  }
}

TEST_F(ConfigFileTest, HugeFileFailsCleanly) {
  // The text around the x's adds 18 bytes, so the file is just over the limit. It is well-formed
  // JSON, which leaves the size as the reason to fail.
  std::string big = "{\"displayName\":\"" + std::string(kMaxConfigSize, 'x') + "\"}";
  auto cfg = Load(write(big));
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error()->Error(), "failed to read config.json: read " +
                                      (dir_ / "config.json").string() +
                                      ": file is larger than 64 MiB");
}

TEST_F(ConfigFileTest, NullRootAndMembersLoadEmpty) {
  // A null member counts as absent: the maps are empty and the optional records unset. A null root
  // gives the same empty config instead of an error, unlike the array root above.
  for (const char* text :
       {"null", R"({"profiles":null,"identities":null,"tsa":null,"emailMap":null})"}) {
    auto cfg = Load(write(text));
    ASSERT_TRUE(cfg) << text;
    EXPECT_TRUE(cfg->Profiles.empty());
    EXPECT_FALSE(cfg->Identities);
    EXPECT_FALSE(cfg->TSA);
  }
}

// ---------------------------------------------------------------------------
// LoadProfile

struct ProfileCase {
  const char* name;
  std::string active;
  std::string want;  // DID of the profile found
};

class LoadProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(LoadProfileTest, Finds) {
  auto cfg = json::Decode<Config>(kConfig);
  ASSERT_TRUE(cfg);
  // Replaces the "home" of the text, so that a case with an empty active profile can be resolved
  // through the given name alone.
  cfg->ActiveProfile = GetParam().active;
  auto p = LoadProfile(*cfg, GetParam().name);
  ASSERT_TRUE(p) << p.error()->Error();
  EXPECT_EQ((*p)->DID, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    All, LoadProfileTest,
    ::testing::Values(ProfileCase{"work", "", "did:web:work.example"},
                      // Empty name: the active profile.
                      ProfileCase{"", "home", "did:web:home.example"},
                      // A profile name wins over an equal keyId of another profile.
                      ProfileCase{"work", "home", "did:web:work.example"},
                      // E-mail: trimmed, any case.
                      ProfileCase{"  Ann@Example.COM \t", "", "did:web:work.example"},
                      ProfileCase{"ann@home.example", "", "did:web:home.example"},
                      // keyId, exact.
                      ProfileCase{"shared", "", "did:web:home.example"},
                      ProfileCase{"k-work", "", "did:web:work.example"},
                      // The active profile may itself be a key id or an e-mail address.
                      ProfileCase{"", "ann@example.com", "did:web:work.example"}));

TEST(LoadProfileErrorTest, NamesKeyAndAvailableProfiles) {
  auto cfg = json::Decode<Config>(kConfig);
  ASSERT_TRUE(cfg);
  // The list is sorted by profile name and adds the mapped address in brackets where there is one.
  // The null profile "empty" and the address that leads to the missing "gone" do not appear.
  const std::string list =
      " Available profiles: home (ann@home.example), other, work (ann@example.com)";
  struct {
    std::string name;
    std::string active;
    // The key the message must quote: the requested name, or the active profile if that is empty,
    // or "personal" if both are.
    std::string key;
  } cases[] = {
      {"SHARED", "", "SHARED"},                        // keyId comparison is case-sensitive
      {"Work", "", "Work"},                            // so are profile names
      {"empty", "", "empty"},                          // null entries are never chosen
      {"ghost@example.com", "", "ghost@example.com"},  // maps to a missing profile
      {"ann@example.org", "", "ann@example.org"},
      {"", "", "personal"},
      {"", "gone", "gone"},
  };
  for (const auto& c : cases) {
    cfg->ActiveProfile = c.active;
    auto p = LoadProfile(*cfg, c.name);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error()->Error(), "profile '" + c.key + "' not found in config.json." + list);
  }
  // The untrimmed key appears in the message.
  auto p = LoadProfile(*cfg, " x@y ");
  // The active profile is still "gone" from the last case, but a non-empty name takes precedence,
  // so the message quotes the name. Trimming applies to the address lookup, not to the text shown.
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error()->Error(), "profile ' x@y ' not found in config.json." + list);
}

TEST(LoadProfileErrorTest, ListFormats) {
  Config cfg;
  cfg.Profiles["work"] = Profile{};
  cfg.Profiles["home"] = Profile{};
  cfg.EmailMap["a@b.example"] = "work";
  // "work" was added first but is listed after "home", so the order comes from the names and not
  // from insertion.
  auto p = LoadProfile(cfg, "x");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error()->Error(),
            "profile 'x' not found in config.json. Available profiles: home, work (a@b.example)");

  // With neither profiles nor a name, the key falls back to "personal" and the list reads
  // "(none)".
  Config none;
  auto q = LoadProfile(none, "");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error()->Error(),
            "profile 'personal' not found in config.json. Available profiles: (none)");

  // A name without "@" is never looked up in emailMap.
  Config mapped;
  // Indexing the map creates an entry without a value; emplace() fills it, since a null profile
  // could not be found in any case.
  mapped.Profiles["p"].emplace().DID = "d";
  mapped.EmailMap["plain"] = "p";
  EXPECT_FALSE(LoadProfile(mapped, "plain"));
}

// ---------------------------------------------------------------------------
// Identities

TEST(IdentityTest, Lookups) {
  auto cfg = json::Decode<Config>(kConfig);
  ASSERT_TRUE(cfg);
  // The ids are sorted and include "nothing", although its entry is null. The list of available
  // profiles leaves such entries out.
  EXPECT_EQ(IdentityIDs(&*cfg), (std::vector<std::string>{"nothing", "work.example"}));
  EXPECT_TRUE(IdentityIDs(nullptr).empty());
  const Config empty;
  // A config whose identities are unset gives the same empty list as a null pointer.
  EXPECT_TRUE(IdentityIDs(&empty).empty());

  // The lookup goes from the profile name to its identity member and from there to the identities
  // map: "work" leads to "work.example". The result carries that id beside the record.
  auto work = IdentityFor(*cfg, "work");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->ID, "work.example");
  EXPECT_EQ(work->Identity->Kind, "business");

  EXPECT_FALSE(IdentityFor(*cfg, "home"));    // no identity member
  EXPECT_FALSE(IdentityFor(*cfg, "Work"));    // exact names only
  // "k-work" is the key id of profile work, and LoadProfile would accept it; this lookup does not.
  EXPECT_FALSE(IdentityFor(*cfg, "k-work"));  // no key-id lookup
  EXPECT_FALSE(ActiveIdentity(*cfg));         // active is home

  cfg->ActiveProfile = "work";
  ASSERT_TRUE(ActiveIdentity(*cfg));
  // From here on the profile exists and names an identity, but the second step fails: first on an
  // entry that is null, then on an id that is not in the map. Both count as no identity.
  cfg->Profiles.at("work")->Identity = "nothing";  // a null entry
  EXPECT_FALSE(ActiveIdentity(*cfg));
  cfg->Profiles.at("work")->Identity = "missing";
  EXPECT_FALSE(ActiveIdentity(*cfg));
}

// Every member of every record once, then every record empty: the file's
// member order, the members always written and the ones left out when empty.
TEST(RecordsTest, WrittenInTheFormatsOrderWithEmptyOptionalsLeftOut) {
  Config full;
  full.Version = "3.5";
  full.Created = "2024-01-01T00:00:00Z";
  full.Environment = "dev";
  full.DisplayName = "Ann <&>";
  full.ActiveProfile = "work";
  full.EmailMap = {{"ann@example.com", "work"}};
  // The records are filled by position, and most fields are strings. Moving a field within its
  // struct would shift the values here without a compile error, and the comparison below would
  // show it.
  full.Profiles = {{"work", Profile{"did:web:w.example", "org", "k1", "/k1.pem", "x1", "/x1.pem",
                                    "pq1", "/pq1.key", "w.example", 7}},
                   {"gone", std::nullopt}};
  // The maps sort their keys, so "none" is written before "w.example" and "gone" before "work",
  // against the order given here.
  full.Identities = std::map<std::string, std::optional<Identity>>{
      {"w.example", Identity{"business", "member", "did:web:w.example", "did:web:org.example", "c1",
                             "t1", "https://api.example",
                             MemberConfig{"u1", "ann", "did:web:ann.example", "did:web:org.example",
                                          "ann@example.com"}}},
      {"none", std::nullopt}};
  full.Service = ServiceConfig{8080, 8081, 15};
  full.TrustRegistries = {TrustRegistryRef{"did:web:reg.example", "Reg", "https://reg.example", "q",
                                           true, "w.example"}};
  full.TSA = TSAConfig{"https://t.example",
                       "did:web:t.example",
                       {TSAAuthority{"https://a.example", "did:web:a.example", true}},
                       "required",
                       5000,
                       30,
                       {"did:web:t.example"}};
  EXPECT_EQ(json::Encode(full, json::kCompactHTML),
            R"({"version":"3.5","created":"2024-01-01T00:00:00Z","environment":"dev",)"
            R"("displayName":"Ann \u003c\u0026\u003e","activeProfile":"work",)"
            R"("emailMap":{"ann@example.com":"work"},"profiles":{"gone":null,)"
            R"("work":{"did":"did:web:w.example","keyType":"org","keyId":"k1",)"
            R"("privateKeyPath":"/k1.pem","encryptKeyId":"x1","encryptKeyPath":"/x1.pem",)"
            R"("pqKeyId":"pq1","pqPrivateKeyPath":"/pq1.key","identity":"w.example",)"
            R"("grantVersion":7}},"identities":{"none":null,"w.example":{"kind":"business",)"
            R"("role":"member","did":"did:web:w.example","orgDid":"did:web:org.example",)"
            R"("customerId":"c1","apiToken":"t1","apiUrl":"https://api.example",)"
            R"("member":{"uuid":"u1","slug":"ann","did":"did:web:ann.example",)"
            R"("orgDid":"did:web:org.example","email":"ann@example.com"}}},)"
            R"("service":{"apiPort":8080,"staticPort":8081,"syncIntervalMinutes":15},)"
            R"("trustRegistries":[{"did":"did:web:reg.example","name":"Reg",)"
            R"("endpoint":"https://reg.example","queryToken":"q","disabled":true,)"
            R"("identity":"w.example"}],"tsa":{"endpoint":"https://t.example",)"
            R"("did":"did:web:t.example","authorities":[{"endpoint":"https://a.example",)"
            R"("did":"did:web:a.example","required":true}],"mode":"required","timeoutMs":5000,)"
            R"("maxDriftSeconds":30,"trustedDids":["did:web:t.example"]}})");

  // Each record is present but blank, which separates the members written regardless from those
  // left out when empty. The profile, for instance, keeps six empty strings but loses pqKeyId,
  // pqPrivateKeyPath, identity and grantVersion.
  Config empty;
  empty.Profiles = {{"p", Profile{}}};
  empty.Identities = std::map<std::string, std::optional<Identity>>{
      {"i", Identity{"", "", "", "", "", "", "", MemberConfig{}}}};
  // A service that is set but blank is still written, as "service":{}, whereas an unset one is
  // left out altogether.
  empty.Service = ServiceConfig{};
  empty.TrustRegistries = {TrustRegistryRef{}};
  empty.TSA = TSAConfig{"", "", {TSAAuthority{}}, "", 0, 0, {}};
  EXPECT_EQ(
      json::Encode(empty, json::kCompactHTML),
      R"({"version":"","created":"","displayName":"","activeProfile":"","emailMap":{},)"
      R"("profiles":{"p":{"did":"","keyType":"","keyId":"","privateKeyPath":"",)"
      R"("encryptKeyId":"","encryptKeyPath":""}},"identities":{"i":{"kind":"","did":"",)"
      R"("customerId":"","apiToken":"","member":{"uuid":"","slug":"","did":"","orgDid":""}}},)"
      R"("service":{},"trustRegistries":[{"did":""}],"tsa":{"authorities":[{"endpoint":""}]}})");
  // A default config writes emailMap and profiles as empty objects, while identities, service,
  // trustRegistries and tsa disappear.
  EXPECT_EQ(json::Encode(Config{}, json::kCompactHTML),
            R"({"version":"","created":"","displayName":"","activeProfile":"","emailMap":{},)"
            R"("profiles":{}})");
}

// ---------------------------------------------------------------------------
// The configuration home

TEST(SealwickDirTest, HomeVariableThenUserHome) {
  // The first argument wins when it is not empty and is returned as it stands, without adding
  // .sealwick. Tidying the doubled and trailing slashes is left to ConfigPath.
  EXPECT_EQ(SealwickDir("/tmp/some//home/", "/home/ann"), "/tmp/some//home/");  // unchanged
  EXPECT_EQ(ConfigPath(SealwickDir("/tmp/some//home/", "")), "/tmp/some/home/config.json");

  // With no first argument, .sealwick is appended to the user's home, and the trailing slash does
  // not lead to a double one.
  EXPECT_EQ(SealwickDir("", "/home/ann/"), "/home/ann/.sealwick");
  EXPECT_EQ(ConfigPath(SealwickDir("", "/home/ann/")), "/home/ann/.sealwick/config.json");
  // Without HOME, the password database's home of the user running the tests.
  const std::string fromDatabase = SealwickDir("", "");
  // Just the ending is checked, because the home found this way depends on the account running the
  // tests.
  EXPECT_TRUE(fromDatabase.ends_with(".sealwick")) << fromDatabase;
}

}  // namespace
}  // namespace sealwick::config
