// SPDX-License-Identifier: Apache-2.0
// Timestamp-authority settings. A Config without a tsa block, or one whose
// values are blank or not positive, falls back to one authority at the
// default endpoint of the recorded environment, best-effort mode, a 10 s
// limit per exchange and a 60 s drift bound.
//
// DIDWebForURL reads the URL with the HTTP layer's parser, the one the
// request itself uses, so the DID always names the host that is contacted.
#include "config/tsa.h"

#include <algorithm>

#include "config/env.h"
#include "http/url.h"
#include "text/strings.h"

namespace sealwick::config {
namespace {

// A count of units as nanoseconds, saturating instead of overflowing for
// absurdly large configured values.
std::chrono::nanoseconds saturated(int64_t count, int64_t nanosPerUnit) {
  if (count > std::chrono::nanoseconds::max().count() / nanosPerUnit) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(count * nanosPerUnit);
}

}  // namespace

std::string DIDWebForURL(std::string_view url) {
  auto parsed = http::URL::Parse(text::TrimSpace(url));
  if (!parsed || parsed->Host().empty()) return {};
  std::string host = text::ToLower(parsed->Host());
  if (!parsed->Port().empty()) host += ":" + parsed->Port();
  std::string out = "did:web:";
  for (char c : host) {
    if (c == ':') {
      out += "%3A";
    } else {
      out += c;
    }
  }
  return out;
}

TSAConfig Config::tsa() const {
  return TSA ? *TSA : TSAConfig{};
}

std::string defaultTSAEndpoint(const Config* config) {
  auto recorded = RecordedEnvironment(config);
  if (recorded && IsDev(recorded->Environment)) return std::string(kDevTSAEndpoint);
  return std::string(kProdTSAEndpoint);
}

std::vector<TSAAuthority> TSAAuthorities(const Config* config) {
  const TSAConfig block = config != nullptr ? config->tsa() : TSAConfig{};
  std::vector<TSAAuthority> out;
  for (const auto& entry : block.Authorities) {
    std::string endpoint(text::TrimSpace(entry.Endpoint));
    if (endpoint.empty()) continue;
    std::string did(text::TrimSpace(entry.DID));
    if (did.empty()) did = DIDWebForURL(endpoint);
    out.push_back(TSAAuthority{std::move(endpoint), std::move(did), entry.Required});
  }
  if (!out.empty()) return out;

  std::string endpoint(text::TrimSpace(block.Endpoint));
  std::string did(text::TrimSpace(block.DID));
  if (endpoint.empty()) endpoint = defaultTSAEndpoint(config);
  if (did.empty()) did = DIDWebForURL(endpoint);
  out.push_back(TSAAuthority{std::move(endpoint), std::move(did), false});
  return out;
}

std::string TSAMode(const Config* config) {
  const std::string mode =
      text::ToLower(text::TrimSpace(config != nullptr ? config->tsa().Mode : ""));
  if (mode == "off" || mode == "required") return mode;
  return "best-effort";
}

std::chrono::nanoseconds TSATimeout(const Config* config) {
  const int64_t ms = config != nullptr && config->TSA ? config->TSA->TimeoutMs : 0;
  if (ms >= 1) return std::min<std::chrono::nanoseconds>(saturated(ms, 1000000), kMaxTSATimeout);
  return kDefaultTSATimeout;
}

std::chrono::nanoseconds TSAMaxDrift(const Config* config) {
  const int64_t s = config != nullptr && config->TSA ? config->TSA->MaxDriftSeconds : 0;
  if (s >= 1) return saturated(s, 1000000000);
  return kDefaultTSAMaxDrift;
}

}  // namespace sealwick::config
