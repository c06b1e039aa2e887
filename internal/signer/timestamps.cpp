// The timestamping step of signing one file, in its first form: it records
// the configured authorities and honours "--no-timestamp". Asking the
// authorities is not part of this build yet, so every other case is recorded
// as the outcome of mode "off"; no token is ever made up here.
#include "config/tsa.h"
#include "signer/signer.h"

namespace sealwick::signer {

errors::Status addTrustedTimestamps(const Signer& s, vrfy::VrfyDocument& /*doc*/,
                                    SignResult& result, const SignOptions& options) {
  const std::vector<config::TSAAuthority> authorities = config::TSAAuthorities(&s.Config);
  for (const config::TSAAuthority& a : authorities) result.TSAEndpoints.push_back(a.Endpoint);
  if (!authorities.empty()) result.TSAEndpoint = authorities.front().Endpoint;

  if (options.NoTimestamp) {
    result.TimestampSkipped = "--no-timestamp";
    return {};
  }
  result.TimestampSkipped = "disabled in config (tsa.mode = off)";
  return {};
}

}  // namespace sealwick::signer
