// SPDX-License-Identifier: Apache-2.0
// The HTTPS client every network call of the system goes through: GET and
// POST with the caller's header fields, one total time-out over connecting,
// TLS, redirects, headers and body, cancellation through a Context, and a cap
// on how much of a body is kept. Failures say which side of the response
// headers they happened on, because callers report "no answer" and "answer
// broke off" differently.
//
// Certificates are checked against the system roots, or against the roots
// the client's options name (the programs take them from SSL_CERT_FILE /
// SSL_CERT_DIR at start). Proxies are libcurl's own business (http_proxy,
// https_proxy, no_proxy). At most 10
// redirects are followed, and a request made over HTTPS is never redirected
// to plain HTTP. Finished transfers leave their connection in a process-wide
// pool, so repeated requests to one host reuse it. At most
// kMaxTransfersPerOrigin transfers to one scheme, host and port run at once;
// further ones wait (within their context) for one to finish, so one origin
// never gets more connections than that from this process.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "http/context.h"

namespace sealwick::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr size_t kDefaultMaxBody = 1 << 20;
inline constexpr int kMaxRedirects = 10;
inline constexpr size_t kMaxTransfersPerOrigin = 8;

struct Request {
  std::string Method = "GET";  // "GET" or "POST"
  std::string URL;
  HeaderList Header;  // sent in this order; a field given here replaces the default one
  std::string Body;   // POST only
  // At most this many body bytes are kept; the transfer ends once more arrive.
  size_t MaxBody = kDefaultMaxBody;
  // When set, the body of an answer other than 200 is not read at all: the
  // transfer ends with the headers.
  bool SkipBodyUnlessOK = false;
};

struct Response {
  long Status = 0;
  HeaderList Header;  // of the final answer, after redirects
  std::string Body;   // at most MaxBody bytes
  bool Cut = false;   // the body went on past MaxBody
  std::string EffectiveURL;

  // The first header field of that name (letter case ignored), or "".
  std::string Get(std::string_view name) const;
};

// Where a request failed.
enum class Failure {
  BadRequest,  // the request could not be built (unusable URL or method)
  NoResponse,  // no response headers: name lookup, connect, TLS, redirect, time-out, cancel
  Body,        // the headers arrived, then reading the body failed or ran out of time
};

// The error of a failed request. Its text is the transport's own wording
// (libcurl's error buffer) or the context's error; callers wrap it.
class TransferError final : public errors::ErrorValue {
 public:
  TransferError(Failure kind, std::string text, errors::Error cause = nullptr)
      : Kind(kind), text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Error() const override { return text_; }
  errors::Error Unwrap() const override { return cause_; }

  const Failure Kind;

 private:
  std::string text_;
  errors::Error cause_;
};

// The failure kind of an error returned by Client::Do, or nothing for other errors.
std::optional<Failure> FailureOf(const errors::Error& err);

// The certificate roots to check servers against; both empty: the system's.
struct TLSRoots {
  std::string File;  // a file of PEM certificates, replacing the system roots
  std::string Dir;   // a directory of hashed certificates, likewise
  bool operator==(const TLSRoots&) const = default;
};

struct Options {
  // Bounds each request as a whole; zero or less means no bound of the
  // client's own (the context may still set one).
  std::chrono::nanoseconds Timeout{0};
  TLSRoots Roots;
};

class Client {
 public:
  explicit Client(Options options = {}) : options_(std::move(options)) {}
  explicit Client(std::chrono::nanoseconds timeout, TLSRoots roots = {})
      : options_{timeout, std::move(roots)} {}

  errors::Result<Response> Do(const Context& ctx, const Request& req) const;

  errors::Result<Response> Get(const Context& ctx, std::string url, HeaderList header,
                               size_t maxBody = kDefaultMaxBody) const;
  errors::Result<Response> Post(const Context& ctx, std::string url, HeaderList header,
                                std::string body, size_t maxBody = kDefaultMaxBody) const;

  std::chrono::nanoseconds Timeout() const { return options_.Timeout; }

 private:
  Options options_;
};

}  // namespace sealwick::http
