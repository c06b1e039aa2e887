// SPDX-License-Identifier: Apache-2.0
// Run and file warnings of the signer.
#include "signer/notices.h"

#include <set>

#include "config/tsa.h"
#include "http/url.h"
#include "text/format.h"
#include "text/strings.h"

namespace sealwick::signer {
namespace {

// Whether signing asks any authority at all.
bool asksAuthorities(const TimestampSettings& settings, bool noTimestamp, bool require) {
  // Skipping wins over requiring: with noTimestamp set the answer is false whatever the mode.
  // Otherwise require asks the authorities even when the mode is "off".
  return !noTimestamp && (settings.Policy.Mode != "off" || require);
}

}  // namespace

std::vector<std::string> RunWarnings(const Signer& s, bool noTimestamp) {
  // What New noted comes first and is kept even when the run asks no authority.
  std::vector<std::string> out = s.Warnings();
  const TimestampSettings& settings = s.Timestamps();
  if (!asksAuthorities(settings, noTimestamp, false)) return out;

  const config::TSAConfig block = s.Config().tsa();
  // The mode is compared trimmed and in lower case, so " Required " passes, as does an empty one.
  // The message quotes it as configured.
  const std::string mode = text::ToLower(text::TrimSpace(block.Mode));
  if (!mode.empty() && mode != "off" && mode != "best-effort" && mode != "required") {
    out.push_back(text::Format(
        "tsa.mode %q is none of \"off\", \"best-effort\" and \"required\"; best-effort is used",
        block.Mode));
  }
  const int64_t maxMs = std::chrono::milliseconds(config::kMaxTSATimeout).count();
  // A timeout equal to the limit draws no warning.
  if (block.TimeoutMs > maxMs) {
    out.push_back(text::Format("tsa.timeoutMs %d is more than the limit of %d; %d is used",
                               block.TimeoutMs, maxMs, maxMs));
  }

  std::set<std::string> warned;
  for (const config::TSAAuthority& a : settings.Authorities) {
    auto url = http::URL::Parse(a.Endpoint);
    // The insert comes last so that only plain-HTTP endpoints enter the set, and an endpoint
    // listed twice is named once. An endpoint that does not parse is passed over here.
    if (url && url->Scheme() == "http" && warned.insert(a.Endpoint).second) {
      out.push_back(text::Format(
          "timestamp authority %s is reached over plain HTTP; its tokens are still checked "
          "against the did:web document of %s, which is always fetched over HTTPS",
          a.Endpoint, a.DID));
    }
  }
  return out;
}

std::vector<std::string> FileWarnings(const Signer& s, const SignOptions& options,
                                      const SignResult& result) {
  std::vector<std::string> out;
  const TimestampSettings& settings = s.Timestamps();
  if (!asksAuthorities(settings, options.NoTimestamp, options.RequireTimestamp)) return out;
  if (!result.TimestampSkipped.empty()) {
    out.push_back("signed without a trusted timestamp: " + result.TimestampSkipped);
  }
  // addTrustedTimestamps fills this list only when at least one token arrived, so these lines
  // describe a file that does carry a timestamp.
  for (const std::string& failure : result.TimestampWarnings) {
    out.push_back("a timestamp authority gave no token: " + failure);
  }
  return out;
}

}  // namespace sealwick::signer
