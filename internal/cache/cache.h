// SPDX-License-Identifier: Apache-2.0
// The snapshot cache: the last successfully fetched copy of each DID
// document, kept in the configuration home so that verification can go on
// for a while when a publisher's server is unreachable.
//
// One file per key, named <safe key>.<fetch time>.<suffix>; the fetch time in
// the name (not the file's modification time) is what ages a snapshot, so
// copying or touching a file does not make it younger. Writers go through a
// private temporary file and one rename, and every operation tolerates files
// vanishing under it, so concurrent callers need no lock.
//
// A Cache is told its directory, how old a snapshot may be when resolution
// falls back to it, and (for tests) its clock; it reads no environment.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "text/duration.h"
#include "text/rfc3339.h"

namespace sealwick::cache {

inline constexpr std::string_view kDirName = "cache";
inline constexpr std::string_view kKindDID = "did";
inline constexpr std::string_view kMaxAgeVariable = "SEALWICK_CACHE_MAX_AGE";
inline constexpr text::Duration kDefaultMaxAge = std::chrono::hours(72);
inline constexpr size_t kSafeKeyLimit = 150;
// Snapshots are documents of at most a mebibyte written back with some
// characters escaped; a larger file is not one of ours.
inline constexpr size_t kMaxSnapshotSize = 8 << 20;

// One snapshot on disk.
struct Entry {
  std::string Path;
  text::Instant FetchedAt;  // from the file name
  text::Duration Age{0};    // set by Get: now - FetchedAt

  // "less than a minute old", "%d minutes old", "%.0f hours old", "%.0f days old".
  std::string AgeString() const;
};

// The wording of an entry's age, or "" without one.
std::string AgeString(const Entry* entry);

// The one error Get gives: "no cached copy within the permitted age".
const errors::Error& ErrNoUsableCopy();

// The age bound a SEALWICK_CACHE_MAX_AGE value sets: the value when it holds
// a duration (zero and negative included); 72 hours otherwise (also unset).
text::Duration MaxAgeOf(std::string_view value);

struct Snapshot {
  std::string Data;
  cache::Entry Entry;
};

class Cache {
 public:
  using Clock = std::function<text::Instant()>;

  // dir: the cache root; maxAge: the age limit for resolution's fallback.
  explicit Cache(std::string dir, text::Duration maxAge = kDefaultMaxAge, Clock now = text::Now);
  // The cache of a configuration home: <home>/cache, aged by maxAge.
  static Cache InHome(std::string_view home, text::Duration maxAge);

  const std::string& Dir() const { return dir_; }
  text::Duration MaxAge() const { return maxAge_; }
  // <Dir>/<kind>
  std::string dirFor(std::string_view kind) const;

  // Stores data as the newest snapshot of key and removes the older ones.
  errors::Status Put(std::string_view kind, std::string_view key, std::string_view data) const;

  // The newest snapshot of key if it is no older than maxAge; a zero or
  // negative maxAge never finds one.
  errors::Result<Snapshot> Get(std::string_view kind, std::string_view key,
                               text::Duration maxAge) const;

  // The snapshots of key, newest first; ignores files whose names do not parse.
  std::vector<Entry> snapshots(std::string_view kind, std::string_view key) const;

 private:
  void prune(std::string_view kind, std::string_view key) const;

  std::string dir_;
  text::Duration maxAge_;
  Clock now_;
};

// File-name-safe form of a key: runs of characters outside A-Z a-z 0-9 . _ -
// become one "-", leading and trailing "-" and "." go, at most 150 bytes,
// "unnamed" when nothing is left.
std::string SafeKey(std::string_view key);

}  // namespace sealwick::cache
