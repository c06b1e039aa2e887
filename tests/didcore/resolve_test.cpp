// SPDX-License-Identifier: Apache-2.0
// ResolveDID end to end: a real HTTPS server on loopback, a configuration
// home in a temporary directory, snapshots aged by their file names.
#include "didcore/resolve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "cache/cache.h"
#include "support/ports.h"
#include "support/process.h"
#include "testkit/tls_server.h"
#include "text/format.h"

namespace sealwick::didcore {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::TLSServer;

using Progress = std::vector<std::pair<std::string, std::string>>;

text::Instant ago(text::Duration d) {
  return text::FromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch() - d)
                                 .count());
}

std::string docFor(const std::string& did, const std::string& key = "z6MkCurrent") {
  return text::Format(
      R"({"@context":["https://www.w3.org/ns/did/v1"],"id":"%s",)"
      R"("verificationMethod":[{"id":"%s#key-1","type":"Ed25519VerificationKey2020",)"
      R"("controller":"%s","publicKeyMultibase":"%s"}]})",
      did, did, did, key);
}

class ResolveDIDTest : public ::testing::Test {
 protected:
  ResolveDIDTest() : did_(srv_.DID(":tsa")), url_(srv_.URL("/tsa/did.json")) {}

  // Resolves did_ and records every progress call.
  errors::Result<Resolution> resolve(const std::string& localPath = {}) {
    progress_.clear();
    return ResolveDID(snapshots(), did_, TLSServer::Roots(), localPath,
                      [this](const std::string& msg, const std::string& level) {
                        progress_.emplace_back(msg, level);
                      });
  }

  // Makes the remote fetch fail with a 404.
  void breakServer() { srv_.Serve("/tsa/did.json", "gone", 404, "text/plain"); }

  std::string failedFetch() const {
    return text::Format("Remote DID fetch failed (HTTP 404 fetching %s)", url_);
  }

  // reason: the fetch's own failure, the 404 of breakServer unless given.
  std::string resolveError(const std::string& bound, std::string reason = {}) const {
    if (reason.empty()) reason = text::Format("HTTP 404 fetching %s", url_);
    return text::Format(
        "could not resolve DID: %s; Remote URL tried: %s; Remote fetch failed: %s; No "
        "usable cached copy (none stored, or older than %s); Check your network connection "
        "and ensure the DID document is published.",
        did_, url_, reason, bound);
  }

  // The home's cache, aged by maxAge_ (what the programs make of
  // SEALWICK_CACHE_MAX_AGE).
  cache::Cache snapshots() const { return cache::Cache::InHome(home_.path().string(), maxAge_); }

  void storeSnapshot(const std::string& did, const std::string& doc, text::Duration age) {
    const text::Instant then = ago(age);
    cache::Cache at((home_.path() / "cache").string(), cache::kDefaultMaxAge,
                    [then] { return then; });
    ASSERT_TRUE(at.Put("did", did, doc));
  }

  TempDir home_;
  text::Duration maxAge_ = cache::kDefaultMaxAge;
  TLSServer srv_;
  std::string did_;
  std::string url_;
  Progress progress_;
};

TEST_F(ResolveDIDTest, FetchesReportsAndStoresOneSnapshot) {
  srv_.ServeDID(":tsa", docFor(did_));
  storeSnapshot(did_, docFor(did_, "z6MkOlder"), 100h);
  storeSnapshot(did_, docFor(did_, "z6MkOld"), 10h);

  auto got = resolve();
  ASSERT_TRUE(got) << got.error()->Error();
  EXPECT_EQ(got->Source, url_);
  EXPECT_EQ(got->Document.ID, did_);
  EXPECT_EQ(progress_, (Progress{{"Resolving DID: " + url_, "info"},
                                 {"DID document fetched: " + url_, "ok"}}));

  auto snaps = snapshots().snapshots("did", did_);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(testkit::ReadFile(snaps[0].Path), EncodeDIDDocument(got->Document));
  EXPECT_LT(text::Sub(text::Now(), snaps[0].FetchedAt), 1min);
}

TEST_F(ResolveDIDTest, WorksWithoutAProgressCallback) {
  srv_.ServeDID(":tsa", docFor(did_));
  auto got = ResolveDID(snapshots(), did_, TLSServer::Roots());
  ASSERT_TRUE(got) << got.error()->Error();
  EXPECT_EQ(got->Source, url_);
}

TEST_F(ResolveDIDTest, FallsBackToAMatchingLocalFile) {
  breakServer();
  const fs::path local = home_.path() / "local.json";
  testkit::WriteFile(local, docFor(did_, "z6MkLocal"));
  // A fresher snapshot exists too; the local file comes first.
  storeSnapshot(did_, docFor(did_, "z6MkCached"), 1h);

  auto got = resolve(local.string());
  ASSERT_TRUE(got) << got.error()->Error();
  EXPECT_EQ(got->Source, "local");
  EXPECT_EQ((*got->Document.VerificationMethod)[0].PublicKeyMultibase, "z6MkLocal");
  EXPECT_EQ(progress_, (Progress{{"Resolving DID: " + url_, "info"},
                                 {failedFetch(), "warn"},
                                 {"   Trying local cache...", "warn"},
                                 {"Using local DID cache: " + local.string(), "ok"}}));
}

TEST_F(ResolveDIDTest, UnusableLocalFilesPassToTheCache) {
  breakServer();
  storeSnapshot(did_, docFor(did_, "z6MkCached"), 1h);
  const fs::path other = home_.path() / "other.json";
  testkit::WriteFile(other, docFor("did:web:other.sealwick.example"));
  const fs::path broken = home_.path() / "broken.json";
  testkit::WriteFile(broken, "{\"id\":");
  for (const std::string& path :
       {other.string(), broken.string(), (home_.path() / "missing.json").string(),
        home_.path().string()}) {
    auto got = resolve(path);
    ASSERT_TRUE(got) << path << ": " << got.error()->Error();
    EXPECT_EQ(got->Source, "cache") << path;
  }
}

TEST_F(ResolveDIDTest, UsesASnapshotYoungerThanTheBound) {
  breakServer();
  storeSnapshot(did_, docFor(did_, "z6MkCached"), 71h);
  auto got = resolve();
  ASSERT_TRUE(got) << got.error()->Error();
  EXPECT_EQ(got->Source, "cache");
  EXPECT_EQ((*got->Document.VerificationMethod)[0].PublicKeyMultibase, "z6MkCached");
  EXPECT_EQ(progress_,
            (Progress{{"Resolving DID: " + url_, "info"},
                      {failedFetch(), "warn"},
                      {"   Trying local cache...", "warn"},
                      {"Using cached DID document (3 days old) \u2014 revocations since then are "
                       "unknown",
                       "warn"}}));
}

TEST_F(ResolveDIDTest, RefusesASnapshotOlderThanTheBound) {
  breakServer();
  storeSnapshot(did_, docFor(did_), 73h);
  auto got = resolve();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error()->Error(), resolveError("72h0m0s"));
  EXPECT_EQ(got.error()->Unwrap(), nullptr);
  EXPECT_EQ(progress_.size(), 3u);
}

TEST_F(ResolveDIDTest, TheBoundIsTheVariablesValue) {
  breakServer();
  storeSnapshot(did_, docFor(did_), 1min);
  struct Case {
    std::string value;
    bool used;
    std::string bound;
  };
  for (const Case& c :
       {Case{"0", false, "0s"}, Case{"-1h", false, "-1h0m0s"}, Case{"-5s", false, "-5s"},
        Case{"7d", true, "72h0m0s"}, Case{"30s", false, "30s"}, Case{"90m", true, "1h30m0s"}}) {
    maxAge_ = cache::MaxAgeOf(c.value);
    auto got = resolve();
    EXPECT_EQ(got.has_value(), c.used) << c.value;
    if (!got) {
      EXPECT_EQ(got.error()->Error(), resolveError(c.bound)) << c.value;
    }
  }
  {
    // Not a duration: 72 hours, so a 73-hour-old snapshot is refused.
    maxAge_ = cache::MaxAgeOf("7d");
    fs::remove_all(home_.path() / "cache");
    storeSnapshot(did_, docFor(did_), 73h);
    auto got = resolve();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error()->Error(), resolveError("72h0m0s"));
  }
}

TEST_F(ResolveDIDTest, ASnapshotOfAnotherDIDIsIgnored) {
  breakServer();
  // Copied by hand under this DID's name.
  storeSnapshot(did_, docFor("did:web:other.sealwick.example"), 1h);
  auto got = resolve();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error()->Error(), resolveError("72h0m0s"));
}

TEST_F(ResolveDIDTest, AFetchedDocumentOfAnotherDIDIsRefused) {
  // This DID's address serves the document of another DID (with its keys).
  const std::string other = srv_.DID(":other");
  srv_.ServeDID(":tsa", docFor(other));
  // A good copy of this DID's own document is no excuse: the server answered.
  storeSnapshot(did_, docFor(did_, "z6MkOld"), 1h);
  for (const std::string& local : {std::string(), (home_.path() / "none.json").string()}) {
    auto got = resolve(local);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error()->Error(),
              text::Format("DID document id %q does not match %q", other, did_));
    EXPECT_NE(errors::As<WrongDocumentError>(got.error()), nullptr);
  }
  // Nothing of the refused document was kept.
  auto snaps = snapshots().snapshots("did", did_);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(testkit::ReadFile(snaps[0].Path), docFor(did_, "z6MkOld"));
}

TEST_F(ResolveDIDTest, DIDsSharingASafeKeyDoNotStandInForEachOther) {
  // A trailing ":" only adds an unsafe character, so both share one snapshot slot.
  const std::string twin = srv_.DID(":tsa:");
  ASSERT_EQ(cache::SafeKey(twin), cache::SafeKey(did_));
  srv_.Serve(TLSServer::DIDPath(":tsa:"), docFor(twin));
  auto stored = ResolveDID(snapshots(), twin, TLSServer::Roots());
  ASSERT_TRUE(stored) << stored.error()->Error();
  ASSERT_EQ(snapshots().snapshots("did", did_).size(), 1u);

  breakServer();
  auto got = resolve();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error()->Error(), resolveError("72h0m0s"));
}

TEST_F(ResolveDIDTest, StoringFailuresDoNotSpoilAFetch) {
  srv_.ServeDID(":tsa", docFor(did_));
  testkit::WriteFile(home_.path() / "cache", "a file where the directory should be");
  auto got = resolve();
  ASSERT_TRUE(got) << got.error()->Error();
  EXPECT_EQ(got->Source, url_);
}

TEST_F(ResolveDIDTest, UnreachableServerWithoutSnapshotFails) {
  testing::RefusingPort refusing;
  const int port = refusing.Port();
  did_ = "did:web:127.0.0.1%3A" + std::to_string(port);
  url_ = "https://127.0.0.1:" + std::to_string(port) + "/.well-known/did.json";
  auto got = resolve();
  ASSERT_FALSE(got);
  ASSERT_EQ(progress_.size(), 3u);
  const std::string& failed = progress_[1].first;
  EXPECT_TRUE(failed.starts_with("Remote DID fetch failed (HTTP request failed: ")) << failed;
  ASSERT_TRUE(failed.ends_with(")")) << failed;
  const std::string reason = failed.substr(25, failed.size() - 26);
  EXPECT_EQ(got.error()->Error(), resolveError("72h0m0s", reason));
}

// Without a progress callback (as the verifier and the timestamp checks
// resolve) the error alone tells why the fetch failed, before the advice:
// the fetch's own text, a refused certificate or an HTTP status.
TEST_F(ResolveDIDTest, TheFetchsOwnReasonComesBeforeTheAdvice) {
  TLSServer::Options opts;
  opts.UntrustedCA = true;
  TLSServer untrusted(opts);
  untrusted.ServeDID(":tsa", docFor(untrusted.DID(":tsa")));
  struct Case {
    const char* name;
    TLSServer* server;
    int status;  // what srv_ answers; the untrusted server serves the document
  } cases[] = {{"certificate refused", &untrusted, 200}, {"404", &srv_, 404}, {"500", &srv_, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    did_ = c.server->DID(":tsa");
    url_ = c.server->URL("/tsa/did.json");
    if (c.server == &srv_) srv_.Serve("/tsa/did.json", "no", c.status, "text/plain");
    auto fetched = FetchDIDDocument(url_, 10s, TLSServer::Roots());
    ASSERT_FALSE(fetched);
    const std::string reason = errors::Text(fetched.error());
    EXPECT_TRUE(reason.starts_with(c.server == &srv_ ? "HTTP " + std::to_string(c.status) + " "
                                                     : std::string("HTTP request failed: ")))
        << reason;
    auto got = ResolveDID(snapshots(), did_, TLSServer::Roots());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error()->Error(), resolveError("72h0m0s", reason));
  }
}

TEST_F(ResolveDIDTest, ABadDIDStopsBeforeAnything) {
  storeSnapshot("did:key:z6Mk", docFor("did:key:z6Mk"), 1h);
  for (const char* badText : {"did:key:z6Mk", "did:web:", "did:web:a@b"}) {
    const std::string bad = badText;
    did_ = bad;
    auto got = resolve(home_.path().string());
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error()->Error(), DIDToURL(bad).error()->Error());
    EXPECT_TRUE(progress_.empty()) << bad;
  }
  EXPECT_EQ(srv_.Requests().size(), 0u);
}

TEST_F(ResolveDIDTest, EightThreadsResolveOneDIDAtOnce) {
  srv_.ServeDID(":tsa", docFor(did_));
  auto runAll = [&](const std::string& wantSource) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 4; ++i) {
          std::mutex mu;
          Progress seen;
          auto got = ResolveDID(snapshots(), did_, TLSServer::Roots(), {},
                                [&](const std::string& m, const std::string& l) {
                                  std::lock_guard lock(mu);
                                  seen.emplace_back(m, l);
                                });
          if (got && got->Source == wantSource && got->Document.ID == did_) ++good;
        }
      });
    }
    for (auto& th : threads) th.join();
    return good.load();
  };
  EXPECT_EQ(runAll(url_), 32);
  EXPECT_EQ(snapshots().snapshots("did", did_).size(), 1u);

  // Then the server breaks: every thread falls back to the one snapshot.
  breakServer();
  EXPECT_EQ(runAll("cache"), 32);
  for (const auto& e : fs::directory_iterator(home_.path() / "cache" / "did"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
}

// The resolver of a signing run: one fetch per DID however many tokens ask,
// at once or one after another; again once the fetched document is as old as
// a snapshot may be; and while the network is down, the snapshot fallback
// for every caller without keeping the failure.
TEST_F(ResolveDIDTest, RunResolverFetchesEachDIDOncePerAge) {
  srv_.ServeDID(":tsa", docFor(did_));
  const std::string path = "/tsa/did.json";
  std::atomic<int64_t> elapsedHours{0};
  DIDResolver resolve =
      RunResolver(snapshots(), TLSServer::Roots(), [&] { return ago(-elapsedHours.load() * 1h); });

  auto askFromThreads = [&](int threads) {
    std::atomic<int> good{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (int i = 0; i < 4; ++i) {
          auto got = resolve(did_);
          if (got && got->ID == did_) ++good;
        }
      });
    }
    for (auto& th : pool) th.join();
    return good.load();
  };
  EXPECT_EQ(askFromThreads(8), 32);
  EXPECT_EQ(srv_.RequestCount(path), 1u);

  elapsedHours = 71;
  EXPECT_EQ(askFromThreads(2), 8);
  EXPECT_EQ(srv_.RequestCount(path), 1u);
  elapsedHours = 73;  // older than the 72 hours a snapshot may be
  EXPECT_EQ(askFromThreads(4), 16);
  EXPECT_EQ(srv_.RequestCount(path), 2u);

  // Another DID is resolved on its own.
  const std::string other = srv_.ServeDID(":other", docFor(srv_.DID(":other")));
  ASSERT_TRUE(resolve(other));
  EXPECT_EQ(srv_.RequestCount("/other/did.json"), 1u);

  // Down: each caller tries the network and falls back to the snapshot the
  // fetches left.
  breakServer();
  elapsedHours = 150;
  for (int i = 0; i < 3; ++i) {
    auto got = resolve(did_);
    ASSERT_TRUE(got) << got.error()->Error();
    EXPECT_EQ(got->ID, did_);
  }
  EXPECT_EQ(srv_.RequestCount(path), 5u);
  // Up again: fetched, and kept.
  srv_.ServeDID(":tsa", docFor(did_));
  EXPECT_EQ(askFromThreads(4), 16);
  EXPECT_EQ(srv_.RequestCount(path), 6u);
}

// With snapshots switched off the resolver keeps nothing: every call fetches.
TEST_F(ResolveDIDTest, RunResolverKeepsNothingWithoutAnAgeLimit) {
  maxAge_ = cache::MaxAgeOf("0");
  srv_.ServeDID(":tsa", docFor(did_));
  DIDResolver resolve = RunResolver(snapshots(), TLSServer::Roots());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(resolve(did_));
  EXPECT_EQ(srv_.RequestCount("/tsa/did.json"), 3u);
}

}  // namespace
}  // namespace sealwick::didcore
