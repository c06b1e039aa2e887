// The two JSON texts the encryptor writes: the bundle that is sealed (the file
// as Base64 and its .vrfy sidecar) and the .meta record beside the .enc file.
//
// The bundle is never built in memory by the pipeline: a BundleFrame holds
// the JSON before and after the Base64 body, so the body can be streamed
// between them. EncodeBundle builds the same text from a whole Bundle; the
// two forms give identical bytes, and the tests hold them to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "json/json.h"

namespace sealwick::encryptor {

inline constexpr std::string_view kMetaVersion = "2.0";
inline constexpr std::string_view kAlgorithm = "X25519-HKDF-AES256GCM-v1";

struct BundleDocument {
  std::string Filename;
  std::string Content;  // Base64 of the file, padded standard alphabet
};

struct Bundle {
  BundleDocument Document;
  // The sidecar as parseVrfyJSON gives it; left out when absent or {}.
  std::optional<json::Value> Signature;
};

// Compact, "<", ">", "&", U+2028 and U+2029 escaped, generic objects (the
// signature) with their members sorted.
inline constexpr json::Style kBundleStyle{true, true, 0, true};

void WriteJSON(json::Writer& w, const BundleDocument& d);
void WriteJSON(json::Writer& w, const Bundle& b);
errors::Result<std::string> EncodeBundle(const Bundle& b);

// The bundle's JSON around the Base64 body: Prefix ends with the body's
// opening quote, Suffix starts with its closing quote.
struct BundleFrame {
  std::string Prefix;
  std::string Suffix;

  // The bundle's length for a file of fileSize bytes.
  uint64_t Length(uint64_t fileSize) const;
};

errors::Result<BundleFrame> FrameBundle(std::string_view filename,
                                        const std::optional<json::Value>& signature);

struct Meta {
  std::string Version;
  std::string Algorithm;
  std::string Sender;
  std::string SenderKeyID;
  std::string Recipient;
  std::string RecipientKeyID;
  std::string Timestamp;  // UTC, whole seconds, "Z"
  std::string OriginalFile;
  bool HasSignature = false;
  std::string RecipientEmail;  // left out when empty
};

void WriteJSON(json::Writer& w, const Meta& m);
void ReadJSON(json::Reader& r, Meta& m);
// Two-space indented, the same escapes as the bundle, one final line feed.
std::string EncodeMeta(const Meta& m);

}  // namespace sealwick::encryptor
