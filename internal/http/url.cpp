// SPDX-License-Identifier: Apache-2.0
// libcurl's URL API behind http::URL.
#include "http/url.h"

#include <curl/curl.h>

#include "text/format.h"

namespace sealwick::http {
namespace {

std::string part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

// Also runs on Parse's early failure returns, which therefore free nothing by hand.
void URL::Free::operator()(Curl_URL* u) const {
  curl_url_cleanup(u);
}

errors::Result<URL> URL::Parse(std::string_view text) {
  URL url;
  url.handle_.reset(curl_url());
  if (!url.handle_) return errors::Fail(errors::Plain("out of memory"));
  // libcurl reads a C string: an embedded NUL would cut the URL short.
  if (text.find('\0') != std::string_view::npos)
    return errors::Fail(errors::Plain(text::Format("parse %q: %s", text, "malformed input")));
  // A string_view need not end in NUL, which c_str() guarantees.
  const std::string copy(text);
  if (CURLUcode rc = curl_url_set(url.handle_.get(), CURLUPART_URL, copy.c_str(), 0);
      rc != CURLUE_OK) {
    return errors::Fail(errors::Plain(text::Format("parse %q: %s", text, curl_url_strerror(rc))));
  }
  // Read back from the handle, not cut from text, so these strings match what a transfer uses.
  url.scheme_ = part(url.handle_.get(), CURLUPART_SCHEME);
  url.host_ = part(url.handle_.get(), CURLUPART_HOST);
  url.port_ = part(url.handle_.get(), CURLUPART_PORT);
  return url;
}

}  // namespace sealwick::http
