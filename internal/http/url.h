// SPDX-License-Identifier: Apache-2.0
// A URL as libcurl reads it. The client connects to exactly what this
// parse says, and the DID expected of a timestamp authority is derived from
// the same parse, so the two can never disagree about which host an
// endpoint names, however oddly it is spelt ("https:/host", userinfo with
// a backslash, percent-encoded host names, shortened IPv4 addresses).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "errors/errors.h"

struct Curl_URL;  // libcurl's CURLU

namespace sealwick::http {

class URL {
 public:
  // Fails when libcurl can't read text as an absolute URL with a scheme.
  static errors::Result<URL> Parse(std::string_view text);

  // Lower case, as libcurl normalises it.
  const std::string& Scheme() const { return scheme_; }
  // The host libcurl connects to: IPv6 literals in brackets, percent
  // escapes decoded, numeric IPv4 forms written out in full; empty when the
  // URL has none (file:///x).
  const std::string& Host() const { return host_; }
  // The port as given in the URL (a leading zero dropped), or empty when
  // none is given.
  const std::string& Port() const { return port_; }

  // The parsed handle, for the transfer that uses it.
  Curl_URL* Handle() const { return handle_.get(); }

 private:
  struct Free {
    void operator()(Curl_URL* u) const;
  };
  std::unique_ptr<Curl_URL, Free> handle_;
  std::string scheme_, host_, port_;
};

}  // namespace sealwick::http
