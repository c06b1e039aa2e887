// SPDX-License-Identifier: Apache-2.0
// did:web fetching and resolution with fallback. A fetched document is
// stored as a snapshot in its decoded-and-rewritten form, never as the bytes
// received, so what the cache holds always reads back as the same record.
// Every document is only used when its `id` is the DID asked for: a fetched
// one must not be another DID's document served from this DID's address,
// and a copy filed under the wrong name must not stand in for another DID.
#include "didcore/resolve.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "fileio/fileio.h"
#include "http/client.h"
#include "text/duration.h"
#include "text/format.h"
#include "text/strings.h"

namespace sealwick::didcore {

errors::Result<std::string> DIDToURL(std::string_view did) {
  constexpr std::string_view kPrefix = "did:web:";
  if (!did.starts_with(kPrefix)) return errors::Fail(errors::Newf("not a did:web DID: %q", did));

  std::vector<std::string_view> segments;
  std::string_view rest = did.substr(kPrefix.size());

  for (;;) {
    const size_t colon = rest.find(':');
    segments.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }

  std::string host;
  std::string_view raw = segments[0];
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw.substr(i, 3) == "%3A") {
      host += ':';
      i += 2;
    } else {
      host += raw[i];
    }
  }
  // The URL is fetched as it reads: no white space or control character,
  // and no "?" or "#" that would make part of it a query or fragment.
  auto unsafe = [](std::string_view part, std::string_view more) {
    for (unsigned char c : part) {
      if (c <= 0x20 || c == 0x7f || c == '?' || c == '#' || more.find(c) != more.npos) return true;
    }
    return false;
  };
  if (host.empty() || unsafe(host, "/@"))
    return errors::Fail(errors::Newf("invalid did:web host in %q", did));
  for (size_t i = 1; i < segments.size(); ++i) {
    if (unsafe(segments[i], ""))
      return errors::Fail(errors::Newf("invalid did:web path in %q", did));
  }

  if (segments.size() == 1) return "https://" + host + "/.well-known/did.json";
  std::string path;
  for (size_t i = 1; i < segments.size(); ++i) {
    if (i > 1) path += '/';
    path += segments[i];
  }
  return "https://" + host + "/" + path + "/did.json";
}

errors::Result<DIDDocument> FetchDIDDocument(const std::string& url,
                                             std::chrono::nanoseconds timeout,
                                             const http::TLSRoots& roots) {
  http::Request req;
  req.URL = url;
  req.Header = {{"User-Agent", std::string(kUserAgent)}, {"Accept", std::string(kAcceptJSON)}};
  req.MaxBody = kMaxDocumentSize;
  req.SkipBodyUnlessOK = true;

  auto resp = http::Client(timeout, roots).Do(http::Context(), req);
  if (!resp) {
    switch (http::FailureOf(resp.error()).value_or(http::Failure::NoResponse)) {
      case http::Failure::BadRequest:
        return errors::Fail(errors::Wrap(resp.error(), "failed to create request"));
      case http::Failure::Body:
        return errors::Fail(errors::Wrap(resp.error(), "failed to read response body"));
      case http::Failure::NoResponse:
        return errors::Fail(errors::Wrap(resp.error(), "HTTP request failed"));
    }
  }
  if (resp->Status != 200)
    return errors::Fail(errors::Newf("HTTP %d fetching %s", resp->Status, url));

  // A body cut at the cap is decoded as it stands and fails there.
  auto doc = ParseDIDDocument(resp->Body);
  if (!doc) return errors::Fail(errors::Wrap(doc.error(), "failed to parse DID document"));
  return std::move(*doc);
}

errors::Status CheckDocumentID(const DIDDocument& doc, std::string_view did) {
  if (doc.ID != did) {
    return errors::Fail(std::make_shared<WrongDocumentError>(
        text::Format("DID document id %q does not match %q", text::Excerpt(doc.ID), did)));
  }
  return {};
}

errors::Result<DIDDocument> FetchDocumentOf(std::string_view did, const std::string& url,
                                            const http::TLSRoots& roots) {
  auto doc = FetchDIDDocument(url, kFetchTimeout, roots);
  if (!doc) return doc;
  if (auto st = CheckDocumentID(*doc, did); !st) return errors::Fail(st.error());
  return doc;
}

namespace {

std::optional<DIDDocument> readLocal(const std::string& path, std::string_view did) {
  auto text = fileio::ReadAll(path, kMaxDocumentSize);
  if (!text) return std::nullopt;
  auto doc = ParseDIDDocument(*text);
  if (!doc || doc->ID != did) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

errors::Result<Resolution> ResolveDID(const cache::Cache& snapshots, std::string_view did,
                                      const http::TLSRoots& roots, const std::string& localPath,
                                      const ProgressFunc& progress) {
  auto report = [&](const std::string& message, const char* level) {
    if (progress) progress(message, level);
  };

  auto url = DIDToURL(did);
  if (!url) return errors::Fail(url.error());
  report(text::Format("Resolving DID: %s", *url), "info");

  auto fetched = FetchDocumentOf(did, *url, roots);
  if (!fetched && errors::As<WrongDocumentError>(fetched.error()) != nullptr) {
    return errors::Fail(fetched.error());
  }
  if (fetched) {
    report(text::Format("DID document fetched: %s", *url), "ok");
    // A snapshot that cannot be stored costs only the fallback; the fetch stands.
    (void)snapshots.Put(cache::kKindDID, did, EncodeDIDDocument(*fetched));
    return Resolution{std::move(*fetched), *url};
  }
  report(text::Format("Remote DID fetch failed (%v)", fetched.error()), "warn");
  report("   Trying local cache...", "warn");

  if (!localPath.empty()) {
    if (auto doc = readLocal(localPath, did)) {
      report(text::Format("Using local DID cache: %s", localPath), "ok");
      return Resolution{std::move(*doc), std::string(kSourceLocal)};
    }
  }

  const text::Duration maxAge = snapshots.MaxAge();
  if (auto snap = snapshots.Get(cache::kKindDID, did, maxAge)) {
    auto doc = ParseDIDDocument(snap->Data);
    if (doc && doc->ID == did) {
      report(
          text::Format("Using cached DID document (%s) \u2014 revocations since then are unknown",
                       snap->Entry.AgeString()),
          "warn");
      return Resolution{std::move(*doc), std::string(kSourceCache)};
    }
  }

  // The fetch's own reason (a certificate refused, an HTTP status) comes
  // before the advice: callers without a progress callback have no other
  // way to learn it, and the advice alone points at the network.
  return errors::Fail(errors::Newf(
      "could not resolve DID: %s; Remote URL tried: %s; Remote fetch failed: %v; No usable "
      "cached copy (none stored, or older than %s); Check your network connection and ensure "
      "the DID document is published.",
      did, *url, fetched.error(), text::FormatDuration(maxAge)));
}

DIDResolver ResolverOver(cache::Cache snapshots, http::TLSRoots roots) {
  return [snapshots = std::move(snapshots),
          roots = std::move(roots)](const std::string& did) -> errors::Result<DIDDocument> {
    auto resolved = ResolveDID(snapshots, did, roots);
    if (!resolved) return errors::Fail(resolved.error());
    return std::move(resolved->Document);
  };
}

namespace {

// The outcome of resolving one DID, shared by the callers of a run.
struct SharedResolution {
  bool busy = false;        // a caller is resolving it now
  uint64_t generation = 0;  // counts finished resolutions
  std::optional<errors::Result<DIDDocument>> outcome;
  std::optional<text::Instant> fetchedAt;  // set for a fetched document
};

struct RunResolverState {
  RunResolverState(cache::Cache s, http::TLSRoots r, std::function<text::Instant()> clock)
      : snapshots(std::move(s)), roots(std::move(r)), now(std::move(clock)) {}

  const cache::Cache snapshots;
  const http::TLSRoots roots;
  const std::function<text::Instant()> now;
  std::mutex mu;
  std::condition_variable done;
  std::map<std::string, SharedResolution, std::less<>> byDID;
};

errors::Result<DIDDocument> resolveShared(RunResolverState& st, const std::string& did) {
  std::unique_lock lock(st.mu);
  SharedResolution& r = st.byDID[did];
  const text::Duration maxAge = st.snapshots.MaxAge();
  if (r.outcome && r.fetchedAt && maxAge > text::Duration::zero() &&
      text::Sub(st.now(), *r.fetchedAt) <= maxAge) {
    return *r.outcome;
  }
  if (r.busy) {
    const uint64_t waitingFor = r.generation;
    st.done.wait(lock, [&] { return r.generation != waitingFor; });
    return *r.outcome;
  }
  r.busy = true;
  lock.unlock();

  auto resolved = ResolveDID(st.snapshots, did, st.roots);
  errors::Result<DIDDocument> outcome =
      resolved ? errors::Result<DIDDocument>(std::move(resolved->Document))
               : errors::Result<DIDDocument>(errors::Fail(resolved.error()));
  // Only a fetched document is kept for later callers; a fallback is what
  // this moment's failure gave, and the next caller tries the network again.
  std::optional<text::Instant> fetchedAt;
  if (resolved && resolved->Source != kSourceCache && resolved->Source != kSourceLocal) {
    fetchedAt = st.now();
  }

  lock.lock();
  r.outcome = outcome;
  r.fetchedAt = fetchedAt;
  r.busy = false;
  ++r.generation;
  st.done.notify_all();
  return outcome;
}

}  // namespace

DIDResolver RunResolver(cache::Cache snapshots, http::TLSRoots roots,
                        std::function<text::Instant()> now) {
  auto st =
      std::make_shared<RunResolverState>(std::move(snapshots), std::move(roots), std::move(now));
  return [st](const std::string& did) { return resolveShared(*st, did); };
}

}  // namespace sealwick::didcore
