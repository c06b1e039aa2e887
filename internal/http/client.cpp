// SPDX-License-Identifier: Apache-2.0
// libcurl behind the Client. Each request runs on a multi handle of its own
// that we poll in short slices, so a cancelled or expired Context ends the
// transfer within one slice even while the peer is silent; the progress
// callback ends it at once while data flows.
//
// Connection reuse: a finished transfer's easy and multi handles go back to
// a small process-wide pool together with the connections they hold, and the
// next request on that thread takes the same pair, so sequential calls to
// one host share one connection. Each pair is used by one thread at a time;
// what is shared across pairs (DNS answers, TLS sessions) goes through a
// curl share handle with real locks. Connections themselves are not put in
// the share handle: libcurl does not support using one shared connection
// cache from concurrent threads.
#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "http/roots.h"
#include "http/url.h"
#include "text/duration.h"
#include "text/format.h"
#include "text/strings.h"

namespace sealwick::http {
namespace {

using namespace std::chrono_literals;

// A silent peer is rechecked for cancellation this often.
constexpr auto kPollSlice = 50ms;
constexpr size_t kMaxIdleHandles = 64;

struct Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Shared*>(user)->locks[data].lock();
}

void unlockShared(CURL*, curl_lock_data data, void* user) {
  static_cast<Shared*>(user)->locks[data].unlock();
}

// Set up once per process and never torn down: handles may still be in use
// by other threads while static destructors run.
Shared& shared() {
  static Shared* s = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* sh = new Shared;
    sh->share = curl_share_init();
    if (sh->share != nullptr) {
      curl_share_setopt(sh->share, CURLSHOPT_LOCKFUNC, lockShared);
      curl_share_setopt(sh->share, CURLSHOPT_UNLOCKFUNC, unlockShared);
      curl_share_setopt(sh->share, CURLSHOPT_USERDATA, sh);
      curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return sh;
  }();
  return *s;
}

// An easy handle and the multi handle that drives it; the multi handle owns
// the connections the pair has opened.
struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string origin;  // scheme://host:port of the last request
  ~Handles() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

// Idle pairs are kept by the origin they last talked to and handed out to
// requests for that origin only, so each pair keeps its warm connection and
// an origin has no more connections than it has pairs. A request that finds
// no idle pair of its origin gets a new one. Transfers per origin are capped;
// with the cap, and pairs not passed between origins, an origin never sees
// more than kMaxTransfersPerOrigin connections while its pairs stay pooled.
class Pool {
 public:
  // A pair for origin once a place is free; nullptr with the reason when ctx
  // ends first, or with none when no handle can be made. The place is held
  // until release.
  std::unique_ptr<Handles> take(const std::string& origin, const Context& ctx, errors::Error* why) {
    std::unique_lock lock(mu_);
    while (busy_[origin] >= kMaxTransfersPerOrigin) {
      if (auto err = ctx.Err()) {
        *why = err;
        return nullptr;
      }
      freed_.wait_for(lock, kPollSlice);
    }
    ++busy_[origin];
    auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                           [&](const auto& h) { return h->origin == origin; });
    if (it != idle_.rend()) {
      auto h = std::move(*it);
      idle_.erase(std::prev(it.base()));
      return h;
    }
    lock.unlock();
    auto h = std::make_unique<Handles>();
    h->multi = curl_multi_init();
    h->easy = curl_easy_init();
    h->origin = origin;
    if (h->multi == nullptr || h->easy == nullptr) {
      release(origin, nullptr);
      return nullptr;
    }
    return h;
  }

  // Ends a transfer to origin; its pair (if any) goes back to the pool.
  void release(const std::string& origin, std::unique_ptr<Handles> h) {
    std::unique_ptr<Handles> dropped;
    {
      std::lock_guard lock(mu_);
      if (auto it = busy_.find(origin); it != busy_.end() && --it->second == 0) busy_.erase(it);
      if (h) {
        idle_.push_back(std::move(h));
        if (idle_.size() > kMaxIdleHandles) {
          dropped = std::move(idle_.front());  // the one idle longest
          idle_.erase(idle_.begin());
        }
      }
    }
    freed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  std::map<std::string, size_t> busy_;
  std::vector<std::unique_ptr<Handles>> idle_;  // oldest first
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

// Takes a pair for one request and gives it back afterwards.
class Lease {
 public:
  Lease(std::string origin, const Context& ctx)
      : origin_(std::move(origin)), h_(pool().take(origin_, ctx, &why_)) {}
  ~Lease() {
    if (h_) pool().release(origin_, std::move(h_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Handles* get() const { return h_.get(); }
  // Why there is no pair: the context's end, or nullptr when none could be made.
  const errors::Error& why() const { return why_; }

 private:
  std::string origin_;
  errors::Error why_;
  std::unique_ptr<Handles> h_;
};

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What the callbacks learn while a transfer runs.
struct Transfer {
  const Context* ctx = nullptr;
  size_t maxBody = 0;
  bool skipBodyUnlessOK = false;
  bool followRedirects = true;

  Response resp;
  bool sawLocation = false;
  bool headersDone = false;  // the final answer's headers are complete
  bool stoppedAtHeaders = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a redirect or an interim 1xx).
    t->resp.Header.clear();
    t->sawLocation = false;
    t->headersDone = false;
    t->resp.Status = 0;
    if (auto sp = line.find(' '); sp != std::string_view::npos) {
      long code = 0;
      for (size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]));
           ++i)
        code = code * 10 + (line[i] - '0');
      t->resp.Status = code;
    }
    return len;
  }
  if (trim(line).empty()) {
    const long code = t->resp.Status;
    if (code >= 100 && code < 200) return len;
    // libcurl follows a 3xx with a Location; the next answer is the one that counts.
    if (t->followRedirects && code >= 300 && code < 400 && code != 304 && t->sawLocation)
      return len;
    t->headersDone = true;
    if (t->skipBodyUnlessOK && code != 200) {
      t->stoppedAtHeaders = true;
      return 0;  // ends the transfer; the body is never read
    }
    return len;
  }
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (text::EqualFoldASCII(name, "location")) t->sawLocation = true;
    t->resp.Header.emplace_back(std::string(name), std::string(value));
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  const size_t room = t->maxBody - t->resp.Body.size();
  if (len > room) {
    t->resp.Body.append(data, room);
    t->resp.Cut = true;
    return 0;  // stop reading: the rest is never fetched
  }
  t->resp.Body.append(data, len);
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

errors::Error fail(Failure kind, std::string text, errors::Error cause = nullptr) {
  return std::make_shared<TransferError>(kind, std::move(text), std::move(cause));
}

// The roots the client was given; none: the system's.
void setOptions(CURL* easy, const Options& options) {
  if (!options.Roots.File.empty())
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.Roots.File.c_str());
  if (!options.Roots.Dir.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, options.Roots.Dir.c_str());
  if (options.Roots.File.empty() && options.Roots.Dir.empty()) useSystemRoots(easy);
}

}  // namespace

std::string Response::Get(std::string_view name) const {
  for (const auto& [k, v] : Header) {
    if (text::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

std::optional<Failure> FailureOf(const errors::Error& err) {
  if (auto* t = errors::As<TransferError>(err)) return t->Kind;
  return std::nullopt;
}

errors::Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  Shared& sh = shared();

  if (req.Method != "GET" && req.Method != "POST")
    return errors::Fail(fail(Failure::BadRequest, "unsupported method " + text::Quote(req.Method)));
  auto url = URL::Parse(req.URL);
  if (!url) return errors::Fail(fail(Failure::BadRequest, url.error()->Error()));
  const std::string& scheme = url->Scheme();
  if (scheme != "https" && scheme != "http")
    return errors::Fail(
        fail(Failure::BadRequest, "unsupported protocol scheme " + text::Quote(scheme)));

  if (auto err = ctx.Err()) return errors::Fail(fail(Failure::NoResponse, err->Error(), err));

  const std::string origin =
      scheme + "://" + url->Host() + ":" +
      (url->Port().empty() ? (scheme == "https" ? "443" : "80") : url->Port());
  // Waiting for a place counts against the caller's deadline, not against
  // the client's own time-out, which bounds the exchange itself.
  Lease lease(origin, ctx);
  Handles* h = lease.get();
  if (h == nullptr) {
    if (const errors::Error& err = lease.why())
      return errors::Fail(fail(Failure::NoResponse, err->Error(), err));
    return errors::Fail(fail(Failure::NoResponse, "cannot create a transfer"));
  }

  // The request's own bound: the earlier of the client's time-out and the context's deadline.
  Context bounded = options_.Timeout > 0ns ? ctx.WithTimeout(options_.Timeout) : ctx.WithCancel();
  // Whether the caller's deadline, not the client's time-out, is what ends a slow exchange.
  const bool callerBound = ctx.Deadline() && bounded.Deadline() == ctx.Deadline();
  CURL* easy = h->easy;
  curl_easy_reset(easy);

  Transfer t;
  t.ctx = &bounded;
  t.maxBody = req.MaxBody;
  t.skipBodyUnlessOK = req.SkipBodyUnlessOK;
  char errbuf[CURL_ERROR_SIZE] = {0};

  Slist headers;
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  bool hasContentType = false;
  for (const auto& [name, value] : req.Header) {
    if (text::EqualFoldASCII(name, "content-type")) hasContentType = true;
    // "Name;" is libcurl's way of sending a field with an empty value.
    addHeader(value.empty() ? name + ";" : name + ": " + value);
  }
  addHeader("Expect:");  // no 100-continue round trip for larger bodies
  if (!hasContentType) addHeader("Content-Type:");

  // The parse above is what the transfer uses: libcurl does not read the
  // text a second time.
  curl_easy_setopt(easy, CURLOPT_CURLU, url->Handle());
  curl_easy_setopt(easy, CURLOPT_SHARE, sh.share);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  // What was asked for over TLS is never handed over in the clear.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  // HTTP/1.1 keeps each connection to one transfer at a time.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  setOptions(easy, options_);
  if (req.Method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.Body.data());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  if (auto deadline = bounded.Deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(1, left.count())));
  }

  CURLcode rc = CURLE_OK;
  errors::Error ctxErr;
  if (curl_multi_add_handle(h->multi, easy) != CURLM_OK)
    return errors::Fail(fail(Failure::NoResponse, "cannot start the transfer"));
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(h->multi, &running); mc != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    if (running == 0) {
      int queued = 0;
      rc = CURLE_GOT_NOTHING;
      while (CURLMsg* msg = curl_multi_info_read(h->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) rc = msg->data.result;
      }
      break;
    }
    if ((ctxErr = bounded.Err())) break;
    int fds = 0;
    curl_multi_poll(h->multi, nullptr, 0, static_cast<int>(kPollSlice.count()), &fds);
  }
  // Removing an unfinished transfer closes its connection; a finished one stays pooled.
  curl_multi_remove_handle(h->multi, easy);

  char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    t.resp.EffectiveURL = effective;
  // The handle keeps pointers to our header list and buffers; drop them now.
  curl_easy_reset(easy);

  if (!ctxErr && rc == CURLE_WRITE_ERROR && (t.resp.Cut || t.stoppedAtHeaders)) rc = CURLE_OK;
  if (!ctxErr && rc == CURLE_OK) return std::move(t.resp);

  const Failure kind = t.headersDone ? Failure::Body : Failure::NoResponse;
  if (!ctxErr && rc == CURLE_ABORTED_BY_CALLBACK) ctxErr = bounded.Err();
  // When the caller's context ended, that is the reason, whichever check noticed first.
  errors::Error callerErr = ctx.Err();
  if (!callerErr && rc == CURLE_OPERATION_TIMEDOUT && callerBound)
    callerErr = ErrDeadlineExceeded();
  if (callerErr) return errors::Fail(fail(kind, callerErr->Error(), callerErr));
  if (ctxErr)  // only the client's own time-out ran out
    return errors::Fail(
        fail(kind, "operation timed out after " + text::FormatDuration(options_.Timeout), ctxErr));
  std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  return errors::Fail(fail(kind, std::move(text)));
}

errors::Result<Response> Client::Get(const Context& ctx, std::string url, HeaderList header,
                                     size_t maxBody) const {
  Request req;
  req.URL = std::move(url);
  req.Header = std::move(header);
  req.MaxBody = maxBody;
  return Do(ctx, req);
}

errors::Result<Response> Client::Post(const Context& ctx, std::string url, HeaderList header,
                                      std::string body, size_t maxBody) const {
  Request req;
  req.Method = "POST";
  req.URL = std::move(url);
  req.Header = std::move(header);
  req.Body = std::move(body);
  req.MaxBody = maxBody;
  return Do(ctx, req);
}

}  // namespace sealwick::http
