// SPDX-License-Identifier: Apache-2.0
// The snapshot cache on a real directory: file names, storing and pruning,
// the age limit, the age wording, the environment setting, damaged
// directories and concurrent use.
#include "cache/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "cache/internal.h"
#include "support/process.h"

namespace sealwick::cache {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::TempDir;

// Gives the instant d before the system clock's present time. A negative d lands in the future, so
// ago(-5h) is five hours ahead. Tests feed it to at() to store under a shifted clock, or to
// fileTime() to build a file name of a chosen age.
text::Instant ago(text::Duration d) {
  return text::FromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch() - d)
                                 .count());
}

// Collects bare file names, hidden ones included, in sorted order. Opening the directory through
// the error_code overload turns a missing directory into an empty set instead of an exception, so
// an empty result does not prove that the directory exists.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

class CacheTest : public ::testing::Test {
 protected:
  fs::path didDir() const { return home_.path() / "cache" / "did"; }
  // The same cache with a clock that stands at t.
  Cache at(const text::Instant& t) const {
    // Shares directory and age limit with cache_, so what is stored through the returned cache is
    // visible to cache_. The lambda captures t by value because the clock is kept beyond this
    // call, while the parameter is just a reference.
    return Cache(cache_.Dir(), cache_.MaxAge(), [t] { return t; });
  }

  // Must stay declared before cache_: members are initialised in declaration order, and cache_
  // takes its directory from home_.path().
  TempDir home_;
  Cache cache_ = Cache::InHome(home_.path().string(), kDefaultMaxAge);
};

TEST(SafeKeyTest, KeepsOnlyFileNameSafeText) {
  // A run of unsafe bytes becomes one dash, but a dash already in the key is kept, so "a:::b"
  // gives "a-b" while "a:-b" gives "a--b". Dots and dashes are then trimmed from the ends, and an
  // empty rest becomes "unnamed". The cut to 150 characters comes after the trimming: 149 letters
  // plus ":b" turn into 149 letters, a dash and a b, and the cut leaves the dash at the end.
  const std::pair<std::string, std::string> cases[] = {
      {"did:web:sealwick.example", "did-web-sealwick.example"},
      {"did:web:sealwick.example%3A8443:users:alice",
       "did-web-sealwick.example-3A8443-users-alice"},
      {"  did:web:a.example\t\n", "did-web-a.example"},
      {"a:::b", "a-b"},
      {"a:-b", "a--b"},
      {"a/../../etc/passwd", "a-..-..-etc-passwd"},
      {"--..x_y..--", "x_y"},
      {".hidden", "hidden"},
      {"\xc3\xbcnic\xc3\xb6"
       "de",
       "nic-de"},
      {"", "unnamed"},
      {":::", "unnamed"},
      {"-.-.", "unnamed"},
      {std::string(200, 'a'), std::string(150, 'a')},
      {std::string(149, 'a') + ":b", std::string(149, 'a') + "-"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(SafeKey(key), want) << key;
}

TEST(TimestampOfTest, ReadsOnlyWellFormedNames) {
  const std::string key = "did-web-a.example";
  // A snapshot name is the safe key, a dot, the UTC time in compact form and the suffix of the
  // kind. The caller passes key and suffix, and what lies between them has to be the time.
  auto t = timestampOf(key + ".20250102T030405Z.did.json", key, ".did.json");
  ASSERT_TRUE(t);
  EXPECT_EQ(text::FormatSeconds(*t), "2025-01-02T03:04:05Z");
  // fileTime is the inverse of timestampOf, so the time read from a name gives back the same text.
  EXPECT_EQ(fileTime(*t), "20250102T030405Z");

  // Near misses that each break the pattern somewhere: another suffix, no dot after the key, extra
  // text before the time, month 13, 30 February, hour 25, lower-case letters, a digit short, text
  // after the suffix, punctuated time, another key, and a temporary file. Pruning relies on this
  // strictness, since a name that parses counts as a snapshot and may be deleted.
  for (const std::string& bad : {
           key + ".20250102T030405Z.tr.json",
           key + "20250102T030405Z.did.json",
           key + ".x.20250102T030405Z.did.json",
           key + ".20251302T030405Z.did.json",
           key + ".20250230T030405Z.did.json",
           key + ".20250102T250405Z.did.json",
           key + ".20250102t030405z.did.json",
           key + ".2025010T030405Z.did.json",
           key + ".20250102T030405Z.did.json.bak",
           key + ".2025-01-02T03:04:05Z.did.json",
           std::string("other.20250102T030405Z.did.json"),
           std::string(".tmp-abc123"),
       })
    EXPECT_FALSE(timestampOf(bad, key, ".did.json")) << bad;
}

TEST_F(CacheTest, PutWritesOneOwnerOnlySnapshotAndGetReadsIt) {
  const std::string did = "did:web:a.example";
  const auto before = text::Now();
  ASSERT_TRUE(cache_.Put("did", did, "{\"id\":\"did:web:a.example\"}"));
  EXPECT_EQ(cache_.Dir(), (home_.path() / "cache").string());
  EXPECT_EQ(cache_.dirFor("did"), didDir().string());

  auto names = namesIn(didDir());
  ASSERT_EQ(names.size(), 1u);
  const std::string name = *names.begin();
  auto t = timestampOf(name, "did-web-a.example", ".did.json");
  ASSERT_TRUE(t) << name;
  // The name holds whole seconds, so the parsed time may lie up to a second before the instant
  // taken ahead of Put. With a start at 12:00:05.8 and a name saying 12:00:05, the difference is
  // 0.8s.
  EXPECT_LE(text::Sub(before, *t), 1s);
  // Fractions are cut off, not rounded up, so the stored time is not later than now.
  EXPECT_LE(text::Sub(*t, text::Now()), 0s);
  for (const fs::path& dir : {home_.path() / "cache", didDir()}) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. Both the cache root and the directory of the
    // kind must be closed to group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }

  auto got = cache_.Get("did", did, 1h);
  ASSERT_TRUE(got) << got.error()->Error();
  EXPECT_EQ(got->Data, "{\"id\":\"did:web:a.example\"}");
  EXPECT_EQ(got->Entry.Path, (didDir() / name).string());
  // The fetch time reported by Get equals the one parsed from the file name, to the whole second.
  EXPECT_EQ(got->Entry.FetchedAt, *t);
  EXPECT_GE(got->Entry.Age, 0s);

  // Other kinds live beside it with their own suffix.
  ASSERT_TRUE(cache_.Put("registry", "https://trust.sealwick.example", "{}"));
  auto other = namesIn(home_.path() / "cache" / "registry");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_TRUE(other.begin()->ends_with(".tr.json")) << *other.begin();
}

TEST_F(CacheTest, PutKeepsOnlyTheNewestSnapshotAndLeavesStrangersAlone) {
  const std::string did = "did:web:a.example";
  // Stores from oldest to newest through shifted clocks, so that the cache already holds an
  // earlier snapshot of this key when the unshifted store below has to prune.
  for (auto age : {100h, 50h, 10h}) ASSERT_TRUE(at(ago(age)).Put("did", did, "old"));
  fs::create_directories(didDir());
  // These names resemble snapshots of the key without being any: an unreadable time, a further
  // extension, a temporary name, another key and a plain file. The one for a.example's neighbour b
  // is older than everything stored here, yet must survive because pruning works per key.
  const std::set<std::string> strangers = {
      "did-web-a.example.notatime.did.json", "did-web-a.example.20250102T030405Z.did.json.bak",
      ".tmp-leftover", "did-web-b.example.20200101T000000Z.did.json", "README"};
  for (const auto& s : strangers) testkit::WriteFile(didDir() / s, "x");

  ASSERT_TRUE(cache_.Put("did", did, "new"));
  auto names = namesIn(didDir());
  // What is left after taking out the strangers must be the single file just stored.
  std::set<std::string> ours;
  for (const auto& n : names)
    if (!strangers.count(n)) ours.insert(n);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(testkit::ReadFile(didDir() / *ours.begin()), "new");
  for (const auto& s : strangers) EXPECT_TRUE(names.count(s)) << s;
  // The listing applies the same name check as pruning, so the five strangers beside the snapshot
  // are not counted.
  EXPECT_EQ(cache_.snapshots("did", did).size(), 1u);
}

TEST_F(CacheTest, AfterTheClockWentBackTheLatestNameSurvives) {
  const std::string did = "did:web:a.example";
  ASSERT_TRUE(at(ago(0s)).Put("did", did, "written first"));
  // This store is later in real time but its clock stands an hour earlier, so its name is the
  // older one. Pruning goes by the time in the name and therefore drops the file just written.
  ASSERT_TRUE(at(ago(1h)).Put("did", did, "written second"));
  auto all = cache_.snapshots("did", did);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(testkit::ReadFile(all[0].Path), "written first");
}

TEST_F(CacheTest, SnapshotsAreSortedNewestFirst) {
  const std::string did = "did:web:a.example";
  fs::create_directories(didDir());
  // The files are created in the order 2024, 2026, 2025, so neither creation order nor its reverse
  // would satisfy the checks below. Only the names carry these times.
  for (const char* t : {"20240101T000000Z", "20260101T000000Z", "20250101T000000Z"})
    testkit::WriteFile(didDir() / (std::string("did-web-a.example.") + t + ".did.json"), t);
  auto all = cache_.snapshots("did", did);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(fileTime(all[0].FetchedAt), "20260101T000000Z");
  EXPECT_EQ(fileTime(all[1].FetchedAt), "20250101T000000Z");
  EXPECT_EQ(fileTime(all[2].FetchedAt), "20240101T000000Z");
  // An unknown key and an unknown kind, whose directory does not exist, both give an empty list
  // rather than an error.
  EXPECT_TRUE(cache_.snapshots("did", "did:web:nothing.example").empty());
  EXPECT_TRUE(cache_.snapshots("none", did).empty());
}

TEST_F(CacheTest, GetHonoursTheAgeLimit) {
  const std::string did = "did:web:a.example";
  EXPECT_TRUE(errors::Is(cache_.Get("did", did, 72h).error(), ErrNoUsableCopy()));

  // One snapshot of 71 hours is tried against both sides of the limit: 72h accepts it and 70h
  // refuses it. Its wording is rounded, as 71/24 is 2.96 and so gives 3 days.
  ASSERT_TRUE(at(ago(71h)).Put("did", did, "doc"));
  auto young = cache_.Get("did", did, 72h);
  ASSERT_TRUE(young);
  EXPECT_EQ(young->Entry.AgeString(), "3 days old");
  auto old = cache_.Get("did", did, 70h);
  ASSERT_FALSE(old);
  // The refusal is the shared error value itself, so it compares equal directly as well as through
  // errors::Is.
  EXPECT_EQ(old.error(), ErrNoUsableCopy());
  EXPECT_EQ(old.error()->Error(), "no cached copy within the permitted age");

  // Zero or negative: never, however fresh.
  ASSERT_TRUE(cache_.Put("did", did, "fresh"));
  EXPECT_FALSE(cache_.Get("did", did, 0s));
  EXPECT_FALSE(cache_.Get("did", did, -1h));

  // A snapshot from the future has a negative age and passes.
  ASSERT_TRUE(at(ago(-5h)).Put("did", did, "future"));
  // The future snapshot carries the latest name, so its store pruned "fresh" and Get picks it. Its
  // age is about -5h, which is below the limit of 1h.
  auto future = cache_.Get("did", did, 1h);
  ASSERT_TRUE(future);
  EXPECT_EQ(future->Data, "future");
  EXPECT_LT(future->Entry.Age, 0s);
  EXPECT_EQ(future->Entry.AgeString(), "less than a minute old");
}

TEST_F(CacheTest, OnlyTheNewestSnapshotIsConsidered) {
  const std::string did = "did:web:a.example";
  fs::create_directories(didDir());
  const std::string older = "did-web-a.example." + fileTime(ago(2h)) + ".did.json";
  const std::string newest = "did-web-a.example." + fileTime(ago(1h)) + ".did.json";
  testkit::WriteFile(didDir() / older, "older");
  // The newest cannot be read (it points nowhere); the older one is not used instead.
  fs::create_symlink(didDir() / "missing", didDir() / newest);
  // Both files are young enough for 72h, so falling back would return "older". The failure shows
  // that Get settles on the newest name first and gives up if that file cannot be read.
  EXPECT_FALSE(cache_.Get("did", did, 72h));
}

TEST(AgeStringTest, WordsTheAge) {
  // Minutes are cut, so 59min 59s stays 59, while hours and days are rounded with halves going to
  // the even number: 60h is 2.5 days and gives 2, 84h is 3.5 and gives 4, 108h is 4.5 and gives 4.
  // The unit is chosen from the age before rounding, which is why 47h 40min reads as 48 hours and
  // not as 2 days.
  const std::pair<text::Duration, std::string> cases[] = {
      {-5s, "less than a minute old"},
      {0s, "less than a minute old"},
      {59s, "less than a minute old"},
      {1min, "1 minutes old"},
      {59min + 59s, "59 minutes old"},
      {1h, "1 hours old"},
      {1h + 29min, "1 hours old"},
      {2h + 30min, "2 hours old"},  // halves go to the even neighbour
      {3h + 30min, "4 hours old"},
      {47h + 40min, "48 hours old"},
      {48h, "2 days old"},
      {60h, "2 days old"},
      {71h, "3 days old"},
      {84h, "4 days old"},
      {108h, "4 days old"},
      {1000h, "42 days old"},
  };
  for (const auto& [age, want] : cases) {
    Entry e;
    e.Age = age;
    EXPECT_EQ(e.AgeString(), want) << text::FormatDuration(age);
    // The free function takes a pointer and must agree with the method; a null pointer gives an
    // empty string.
    EXPECT_EQ(AgeString(&e), want);
  }
  EXPECT_EQ(AgeString(nullptr), "");
}

TEST(MaxAgeTest, TheVariablesValueOrTheDefault) {
  // Surrounding blanks are ignored, and text that is no duration falls back to 72h: "7d" would be
  // 168h if days were a known unit. Zero and negative values are kept, not replaced by the
  // default, and with them Get refuses every copy.
  const std::pair<std::string, text::Duration> cases[] = {
      {"", 72h},    {"   ", 72h}, {"90m", 90min}, {" 1h30m\t", 90min}, {"2.5h", 150min}, {"0", 0s},
      {"-1h", -1h}, {"7d", 72h},  {"abc", 72h},   {"72", 72h},         {"10s", 10s},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(MaxAgeOf(value), want) << "'" << value << "'";
    EXPECT_EQ(Cache::InHome("/h", MaxAgeOf(value)).MaxAge(), want) << "'" << value << "'";
  }
  // The trailing slash of the home must not show up as a double slash in the directory.
  EXPECT_EQ(Cache::InHome("/h/", 72h).Dir(), "/h/cache");
}

TEST_F(CacheTest, PutReportsAFileWhereTheCacheDirectoryShouldBe) {
  // With a regular file in place of the cache directory, no directory can be made beneath it and
  // the system reports ENOTDIR.
  testkit::WriteFile(home_.path() / "cache", "not a directory");
  auto st = cache_.Put("did", "did:web:a.example", "{}");
  ASSERT_FALSE(st);
  // The system error is looked up inside the returned error, so callers can still test the errno
  // value.
  auto* sys = errors::As<errors::SystemError>(st.error());
  ASSERT_NE(sys, nullptr) << st.error()->Error();
  EXPECT_EQ(sys->Code(), ENOTDIR);
  // Reading treats the same state as an absent copy: Get fails and the listing is empty.
  EXPECT_FALSE(cache_.Get("did", "did:web:a.example", 72h));
  EXPECT_TRUE(cache_.snapshots("did", "did:web:a.example").empty());
}

TEST_F(CacheTest, PutReportsAReadOnlyDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  fs::create_directories(didDir());
  // Read and search permission allow listing the directory but not creating a file in it.
  fs::permissions(didDir(), fs::perms::owner_read | fs::perms::owner_exec);
  auto st = cache_.Put("did", "did:web:a.example", "{}");
  // Restored ahead of the assertions, because a failing ASSERT leaves the function at once and
  // would leave the directory read-only.
  fs::permissions(didDir(), fs::perms::owner_all);
  ASSERT_FALSE(st);
  EXPECT_TRUE(namesIn(didDir()).empty());
}

TEST_F(CacheTest, ConcurrentStoresAndReadsNeverSeeHalfAFile) {
  const std::string did = "did:web:a.example";
  std::vector<std::string> payloads;
  // Each payload has its own letter and its own length, from 50000 to 50007 bytes. A shortened
  // file or a mixture of two therefore equals none of them.
  for (int t = 0; t < 8; ++t)
    payloads.push_back(std::string(50000 + t, static_cast<char>('a' + t)));
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        (void)cache_.Put("did", did, payloads[t]);
        // A failed Get is not counted as torn. Only content that matches no payload is.
        if (auto got = cache_.Get("did", did, 1h)) {
          ++reads;
          if (std::find(payloads.begin(), payloads.end(), got->Data) == payloads.end()) ++torn;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  // Without this, a run in which no Get succeeded would pass the check for torn reads unnoticed.
  EXPECT_GT(reads.load(), 0);
  // Stores within one second share a name; at most the newest second is left.
  auto left = cache_.snapshots("did", did);
  ASSERT_GE(left.size(), 1u);
  // Temporary names must be gone once the stores have finished, whichever of them won.
  for (const auto& n : namesIn(didDir())) EXPECT_FALSE(n.starts_with(".tmp-")) << n;
  // A store with no rival prunes whatever the concurrent ones left, so exactly one snapshot
  // remains.
  ASSERT_TRUE(cache_.Put("did", did, "last"));
  EXPECT_EQ(cache_.snapshots("did", did).size(), 1u);
}

}  // namespace
}  // namespace sealwick::cache
