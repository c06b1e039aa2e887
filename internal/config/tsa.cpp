// Timestamp-authority settings. A Config without a tsa block, or one whose
// values are blank or not positive, falls back to one authority at the
// default endpoint of the recorded environment, best-effort mode, a 10 s
// limit per exchange and a 60 s drift bound.
//
// DIDWebForURL takes the URL apart by RFC 3986 itself (scheme, then an
// authority only after "//", userinfo dropped, IPv6 literals in brackets,
// a numeric port) so that nothing but the host and port can reach the DID.
#include "config/tsa.h"

#include "config/env.h"
#include "text/strings.h"

namespace sealwick::config {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters of a host name: unreserved and sub-delims of RFC 3986, and
// non-ASCII bytes for internationalised names.
bool isHostChar(char c) {
  if (isAlpha(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// The host and optional port of an authority, as written; empty when the
// authority is malformed or has no host.
std::string_view hostPort(std::string_view authority) {
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // User information never enters the DID, but one that is not well formed
    // (a backslash, say) leaves it open which host a client would contact.
    for (char c : authority.substr(0, at)) {
      if (!isHostChar(c) && c != ':' && c != '%') return {};
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host, port;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.empty()) return {};
    // An IPv6 address (hex, colons, dotted tail) with an optional %zone, or
    // an IPvFuture literal.
    for (char c : inner) {
      if (!isHex(c) && c != ':' && c != '.' && c != '%' && !isHostChar(c)) return {};
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return {};
      hasPort = true;
      port = after.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      port = authority.substr(colon + 1);
    }
    if (host.empty()) return {};
    for (char c : host) {
      if (!isHostChar(c)) return {};
    }
  }
  for (char c : port) {
    if (!isDigit(c)) return {};
  }
  return authority.substr(0, host.size() + (hasPort ? 1 + port.size() : 0));
}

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
  std::string_view rest = text::TrimSpace(url);
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return {};
  }
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (!rest.empty() && isAlpha(rest[0])) {
    size_t i = 1;
    while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' ||
                               rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    if (i < rest.size() && rest[i] == ':') rest.remove_prefix(i + 1);
  }
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = hostPort(authority);
  if (host.empty()) return {};
  std::string lowered = text::ToLower(host);
  std::string out = "did:web:";
  for (char c : lowered) {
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
  if (ms >= 1) return saturated(ms, 1000000);
  return kDefaultTSATimeout;
}

std::chrono::nanoseconds TSAMaxDrift(const Config* config) {
  const int64_t s = config != nullptr && config->TSA ? config->TSA->MaxDriftSeconds : 0;
  if (s >= 1) return saturated(s, 1000000000);
  return kDefaultTSAMaxDrift;
}

}  // namespace sealwick::config
