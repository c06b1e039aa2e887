// SPDX-License-Identifier: Apache-2.0
// Snapshot cache logic; the file-system calls are fileio's.
#include "cache/cache.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cache/internal.h"
#include "fileio/fileio.h"
#include "text/format.h"
#include "text/strings.h"

namespace sealwick::cache {
namespace {

bool safeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Rounds to the nearest whole number, halves to the even neighbour.
long long roundHalfEven(double v) {
  // Ties go to the even neighbour only under the default rounding mode, which nearbyint follows:
  // 2.5 gives 2 and 3.5 gives 4.
  return static_cast<long long>(std::nearbyint(v));
}

// A snapshot can disappear between listing and reading when another
// process or thread stores a newer one; then the newer one is taken.
constexpr int kReadAttempts = 3;

}  // namespace

const errors::Error& ErrNoUsableCopy() {
  static const errors::Error err = errors::Plain("no cached copy within the permitted age");
  return err;
}

// Minutes are cut down while hours and days are rounded, so 59m59s reads "59 minutes old" but 90
// minutes, 1.5 hours, reads "2 hours old". Days start at 48 hours, and 60 hours is 2.5 days,
// worded as 2. A negative age, possible when the clock was set back, falls in the first case.
std::string Entry::AgeString() const {
  using namespace std::chrono;
  if (Age < minutes(1)) return "less than a minute old";
  if (Age < hours(1)) return text::Format("%d minutes old", duration_cast<minutes>(Age).count());
  const double inHours = duration<double, std::ratio<3600>>(Age).count();
  if (Age < hours(48)) return text::Format("%d hours old", roundHalfEven(inHours));
  return text::Format("%d days old", roundHalfEven(inHours / 24));
}

std::string AgeString(const Entry* entry) {
  return entry ? entry->AgeString() : std::string();
}

text::Duration MaxAgeOf(std::string_view value) {
  value = text::TrimSpace(value);
  if (!value.empty()) {
    // Zero and negative durations are passed on as they are, since Get takes such a bound to mean
    // that no snapshot may be used. Text that does not parse falls through to the default.
    if (auto d = text::ParseDuration(value)) return *d;
  }
  return kDefaultMaxAge;
}

Cache::Cache(std::string dir, text::Duration maxAge, Clock now)
    : dir_(std::move(dir)), maxAge_(maxAge), now_(std::move(now)) {}

Cache Cache::InHome(std::string_view home, text::Duration maxAge) {
  return Cache(fileio::JoinPath(home, kDirName), maxAge);
}

std::string Cache::dirFor(std::string_view kind) const {
  return fileio::JoinPath(dir_, kind);
}

std::string suffixFor(std::string_view kind) {
  return kind == kKindDID ? ".did.json" : ".tr.json";
}

// "did:web:example.com" becomes "did-web-example.com". A "-" already in the key is copied without
// ending up in a run, so "a:-b" gives "a--b", and the bytes of a multi-byte character collapse
// into a single "-".
std::string SafeKey(std::string_view key) {
  key = text::TrimSpace(key);
  std::string out;
  out.reserve(key.size());
  bool inRun = false;
  for (char c : key) {
    if (safeChar(c)) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += '-';
      inRun = true;
    }
  }
  // Trimming both ends also means that a key such as ".." comes out as "unnamed" and not as a
  // directory reference.
  const size_t first = out.find_first_not_of("-.");
  if (first == std::string::npos) return "unnamed";
  out = out.substr(first, out.find_last_not_of("-.") - first + 1);
  if (out.size() > kSafeKeyLimit) out.resize(kSafeKeyLimit);
  return out;
}

// The result has a fixed width, which timestampOf relies on. It resolves whole seconds, so two
// stores of one key within the same second get the same file name.
std::string fileTime(const text::Instant& t) {
  std::string out;
  for (char c : text::FormatSeconds(t)) {
    if (c != '-' && c != ':') out += c;
  }
  return out;  // 20250102T030405Z
}

std::optional<text::Instant> timestampOf(std::string_view base, std::string_view safeKey,
                                         std::string_view suffix) {
  // The length test comes first: it keeps the index of the "." in range and stops the prefix and
  // suffix from overlapping.
  if (base.size() < safeKey.size() + 1 + suffix.size() || !base.starts_with(safeKey) ||
      base[safeKey.size()] != '.' || !base.ends_with(suffix))
    return std::nullopt;
  std::string_view t = base.substr(safeKey.size() + 1);
  t.remove_suffix(suffix.size());
  // The exact length keeps keys apart when one begins with the other. For the key "a", the file of
  // "a.b" leaves "b.20250102T030405Z", 18 characters, and is refused.
  if (t.size() != 16 || t[8] != 'T' || t[15] != 'Z') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  // Only digits and separators have been checked so far. Putting the punctuation back lets the RFC
  // 3339 parser judge the values, such as a month of 13.
  const std::string rfc = std::string(t.substr(0, 4)) + "-" + std::string(t.substr(4, 2)) + "-" +
                          std::string(t.substr(6, 2)) + "T" + std::string(t.substr(9, 2)) + ":" +
                          std::string(t.substr(11, 2)) + ":" + std::string(t.substr(13, 2)) + "Z";
  auto parsed = text::ParseRFC3339(rfc);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::vector<Entry> Cache::snapshots(std::string_view kind, std::string_view key) const {
  const std::string dir = dirFor(kind);
  const std::string safe = SafeKey(key);
  const std::string suffix = suffixFor(kind);
  std::vector<Entry> out;
  std::vector<std::string> names = fileio::ListFiles(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (auto t = timestampOf(name, safe, suffix))
      out.push_back(Entry{fileio::JoinPath(dir, name), *t, {}});
  }
  // Callers depend on this order: Get takes the front entry and prune keeps index 0.
  std::stable_sort(out.begin(), out.end(),
                   [](const Entry& a, const Entry& b) { return a.FetchedAt > b.FetchedAt; });
  return out;
}

void Cache::prune(std::string_view kind, std::string_view key) const {
  std::vector<Entry> all = snapshots(kind, key);
  for (size_t i = 1; i < all.size(); ++i) fileio::RemoveFile(all[i].Path);
}

errors::Status Cache::Put(std::string_view kind, std::string_view key,
                          std::string_view data) const {
  const std::string dir = dirFor(kind);
  if (auto st = fileio::MakeDirs(dir, 0700); !st) {
    return errors::Fail(errors::Errorf("mkdir %s: %w", dir, st.error()));
  }
  // For kind "did" and key "did:web:example.com" the name is
  // "did-web-example.com.20250102T030405Z.did.json", the form timestampOf must be able to read
  // back.
  const std::string path =
      fileio::JoinPath(dir, SafeKey(key) + "." + fileTime(now_()) + suffixFor(kind));
  // Flushed before the rename even though the name is new: the older
  // snapshots are pruned right after, and the new one must not be empty then.
  auto out = fileio::AtomicWriter::Create(path, 0666, fileio::AtomicWriter::Flush::Always);
  if (!out) return errors::Fail(errors::Errorf("create %s: %w", path, out.error()));
  if (auto st = out->Write(data); !st) {
    return errors::Fail(errors::Errorf("write %s: %w", path, st.error()));
  }
  if (auto st = out->Commit(); !st) {
    return errors::Fail(errors::Errorf("store %s: %w", path, st.error()));
  }
  // Reached only after a successful commit, so a failed store leaves the earlier snapshots for
  // Get.
  prune(kind, key);
  return {};
}

errors::Result<Snapshot> Cache::Get(std::string_view kind, std::string_view key,
                                    text::Duration maxAge) const {
  // Needed apart from the age test below, which would let a snapshot of age zero pass a bound of
  // zero.
  if (maxAge <= text::Duration::zero()) return errors::Fail(ErrNoUsableCopy());
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    // Listed afresh on each attempt, because the file chosen last time may have been replaced
    // since.
    std::vector<Entry> all = snapshots(kind, key);
    if (all.empty()) break;
    Entry newest = std::move(all.front());
    newest.Age = text::Sub(now_(), newest.FetchedAt);
    // Testing the newest is enough, as the others are older still. An age equal to the bound is
    // accepted.
    if (newest.Age > maxAge) break;
    auto data = fileio::ReadAll(newest.Path, kMaxSnapshotSize);
    if (data) return Snapshot{std::move(*data), std::move(newest)};
    // Only a vanished file is worth another round. Other read failures end the loop and, like an
    // empty listing or too old a copy, give the same error.
    if (!fileio::IsNotExist(data.error())) break;
  }
  return errors::Fail(ErrNoUsableCopy());
}

}  // namespace sealwick::cache
