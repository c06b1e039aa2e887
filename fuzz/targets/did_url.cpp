// SPDX-License-Identifier: Apache-2.0
// The did:web rule from a DID to its document's URL. For any text: a URL is
// given only for a did:web DID, and it is https, on the host the DID names
// ("%3A" as the port's colon), with the DID's path segments as its path and
// "did.json" at the end (".well-known" without a path); it has no white
// space, control characters, query or fragment, so it is fetched as shown.
#include <string>

#include "didcore/resolve.h"
#include "harness.h"

using namespace sealwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view did = fuzz::AsText(data, size);
  auto url = didcore::DIDToURL(did);
  if (!url) {
    for (unsigned char c : errors::Text(url.error())) {
      fuzz::Check(c >= 0x20 && c != 0x7f, "control character in the error");
    }
    return 0;
  }
  fuzz::Check(did.starts_with("did:web:"), "URL for a DID that is not did:web");
  for (unsigned char c : *url) {
    fuzz::Check(c > 0x20 && c != 0x7f, "white space or control character in the URL");
    fuzz::Check(c != '?' && c != '#', "query or fragment in the URL");
  }
  fuzz::Check(url->starts_with("https://"), "URL is not https");
  const std::string_view rest = std::string_view(*url).substr(8);
  const size_t slash = rest.find('/');
  fuzz::Check(slash != std::string_view::npos && slash > 0, "URL without a host");

  std::string_view id = did.substr(8);
  const size_t colon = id.find(':');
  std::string host;
  for (char c : id.substr(0, colon)) host += c;
  for (size_t at; (at = host.find("%3A")) != std::string::npos;) host.replace(at, 3, ":");
  fuzz::CheckEqual(rest.substr(0, slash), host, "URL host");

  std::string path = colon == std::string_view::npos ? std::string(".well-known")
                                                     : std::string(id.substr(colon + 1));
  for (char& c : path) c = c == ':' ? '/' : c;
  fuzz::CheckEqual(rest.substr(slash + 1), path + "/did.json", "URL path");
  return 0;
}
