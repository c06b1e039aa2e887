// SPDX-License-Identifier: Apache-2.0
// Finding and fetching a did:web DID's document. DIDToURL is the method's
// fixed mapping from DID to HTTPS address; FetchDIDDocument gets one document
// with a bounded time and size and names the step that failed; ResolveDID
// adds the fallbacks for when the network is down: a local file, then the
// newest snapshot of the cache if it is recent enough.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "cache/cache.h"
#include "didcore/document.h"
#include "errors/errors.h"
#include "http/client.h"
#include "text/rfc3339.h"

namespace sealwick::didcore {

inline constexpr std::string_view kUserAgent = "Sealwick-Verifier/1.2";
inline constexpr std::string_view kAcceptJSON = "application/json";
inline constexpr size_t kMaxDocumentSize = 1 << 20;
inline constexpr std::chrono::seconds kFetchTimeout{10};

// did:web:<host>[:<path>...] -> https://<host>/.well-known/did.json or
// https://<host>/<path>/did.json; "%3A" in the host stands for ":".
errors::Result<std::string> DIDToURL(std::string_view did);

// GET url (User-Agent and Accept set), checking the server against roots; a
// timeout of zero or less sets no bound. Only status 200 is read, at most
// kMaxDocumentSize bytes of it.
errors::Result<DIDDocument> FetchDIDDocument(const std::string& url,
                                             std::chrono::nanoseconds timeout,
                                             const http::TLSRoots& roots);

// Whether doc is the document of did: its `id` must be did exactly, or any
// host could publish a document under another DID's name. Fails with a
// WrongDocumentError.
errors::Status CheckDocumentID(const DIDDocument& doc, std::string_view did);

// A document whose `id` is another DID's. A server that answers this way
// answered, wrongly: no stored copy stands in for it.
class WrongDocumentError final : public errors::ErrorValue {
 public:
  explicit WrongDocumentError(std::string text) : text_(std::move(text)) {}
  std::string Error() const override { return text_; }

 private:
  std::string text_;
};

// did's document from url (DIDToURL(did)), fetched with kFetchTimeout and
// checked to be did's own: the one way a document comes off the network.
errors::Result<DIDDocument> FetchDocumentOf(std::string_view did, const std::string& url,
                                            const http::TLSRoots& roots);

// Progress of ResolveDID: a message and its level, "info", "ok" or "warn".
using ProgressFunc = std::function<void(const std::string& message, const std::string& level)>;

inline constexpr std::string_view kSourceLocal = "local";
inline constexpr std::string_view kSourceCache = "cache";

struct Resolution {
  DIDDocument Document;
  std::string Source;  // the URL, "local" or "cache"
};

// Fetches the document of did and stores it in snapshots; when the fetch
// fails, uses localPath (if not empty) or a snapshot no older than
// snapshots.MaxAge(), in that order, provided it describes did. A fetched
// document that describes another DID is an error of its own: the server
// answered, wrongly, and no copy stands in for it. Safe to call from several
// threads at once. roots: what the fetch checks the server against.
errors::Result<Resolution> ResolveDID(const cache::Cache& snapshots, std::string_view did,
                                      const http::TLSRoots& roots,
                                      const std::string& localPath = {},
                                      const ProgressFunc& progress = nullptr);

// A function from a DID to its document; called from several tasks at once.
using DIDResolver = std::function<errors::Result<DIDDocument>(const std::string& did)>;

// ResolveDID over snapshots with neither a local file nor progress
// reporting; only the document or the error is passed on.
DIDResolver ResolverOver(cache::Cache snapshots, http::TLSRoots roots);

// ResolverOver for a run that checks many tokens: each DID is resolved once
// and the outcome shared by every caller, including all that ask while that
// resolution is under way. A fetched document then serves until it is as old
// as snapshots.MaxAge() allows a snapshot to be, and is resolved again after
// that. A snapshot copy or a failure serves only the callers that waited for
// it; the next caller resolves again, as every caller would without sharing.
// now: the clock that ages documents (tests pass their own).
DIDResolver RunResolver(cache::Cache snapshots, http::TLSRoots roots,
                        std::function<text::Instant()> now = text::Now);

}  // namespace sealwick::didcore
