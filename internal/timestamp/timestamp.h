// Trusted timestamps: asking an authority for a token over a value, checking
// the token against the authority's published key, and comparing the times
// of several tokens.
//
// The token travels as the `TimestampProof` record of the .vrfy document; an
// authority signs the canonical JSON of the four-member `Token` it contains.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "didcore/document.h"
#include "errors/errors.h"
#include "http/client.h"
#include "json/json.h"
#include "text/duration.h"
#include "text/rfc3339.h"
#include "vrfy/document.h"

namespace sealwick::timestamp {

using vrfy::TimestampProof;

inline constexpr std::string_view kTokenType = "SealwickTimestamp2026";
inline constexpr std::string_view kHashAlgorithm = "SHA-256";

// A function from a DID to its document; called from several tasks at once.
using DIDResolver = std::function<errors::Result<didcore::DIDDocument>(const std::string& did)>;

// The content an authority signs.
struct Token {
  std::string MessageImprint;
  std::string HashAlgorithm;
  std::string Time;
  std::string Nonce;
};
void WriteJSON(json::Writer& w, const Token& t);

// The request body.
struct Request {
  std::string MessageImprint;
  std::string HashAlgorithm;
  std::string Nonce;
};
void WriteJSON(json::Writer& w, const Request& r);

// Lower-case hex SHA-256 of the value's bytes exactly as they stand.
std::string ImprintOf(std::string_view value);
errors::Result<std::string> newNonce();
// The message to show for a non-200 answer.
std::string errorText(std::string_view body);

// Asks one authority for a token over value and checks it. Errors are plain
// errors beginning with "tsa: "; a ResolveError stays reachable through them.
// resolver and client may be null.
errors::Result<TimestampProof> RequestTimestamp(const http::Context& ctx, std::string_view value,
                                                std::string_view endpoint, text::Duration timeout,
                                                std::string_view expectedDID,
                                                const DIDResolver* resolver, http::Client* client);

// A DID that could not be resolved.
class ResolveError final : public errors::ErrorValue {
 public:
  ResolveError(std::string did, errors::Error err) : DID(std::move(did)), Err(std::move(err)) {}
  std::string Error() const override;
  std::shared_ptr<const errors::ErrorValue> Unwrap() const override { return Err; }

  const std::string DID;
  const std::shared_ptr<const errors::ErrorValue> Err;
};

errors::Result<text::Instant> VerifyTimestamp(const TimestampProof& token, std::string_view value,
                                              const DIDResolver& resolver);

struct SpreadResult {
  text::Duration Spread{0};
  const TimestampProof* Earliest = nullptr;
  const TimestampProof* Latest = nullptr;
};
errors::Result<SpreadResult> Spread(std::span<const TimestampProof* const> tokens);
void SortByTime(std::vector<const TimestampProof*>& tokens);

// DID part and fragment of a verification method reference, split at the
// last "#"; both empty when there is none.
std::pair<std::string, std::string> splitVM(std::string_view vm);
errors::Result<text::Instant> parseTime(std::string_view s);

}  // namespace sealwick::timestamp
