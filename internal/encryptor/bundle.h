// SPDX-License-Identifier: Apache-2.0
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

constexpr auto Describe(json::Tag<BundleDocument>) {
  return json::Fields(json::Member("filename", &BundleDocument::Filename),
                      json::Member("content", &BundleDocument::Content));
}

// Whether a bundle carries its signature: a sidecar object with members.
bool HasSignature(const std::optional<json::Value>& signature);

constexpr auto Describe(json::Tag<Bundle>) {
  return json::Fields(json::Member("document", &Bundle::Document),
                      json::Optional("signature", &Bundle::Signature, HasSignature));
}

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

constexpr auto Describe(json::Tag<Meta>) {
  return json::Fields(
      json::Member("version", &Meta::Version), json::Member("algorithm", &Meta::Algorithm),
      json::Member("sender", &Meta::Sender), json::Member("senderKeyId", &Meta::SenderKeyID),
      json::Member("recipient", &Meta::Recipient),
      json::Member("recipientKeyId", &Meta::RecipientKeyID),
      json::Member("timestamp", &Meta::Timestamp),
      json::Member("originalFile", &Meta::OriginalFile),
      json::Member("hasSignature", &Meta::HasSignature),
      json::Optional("recipientEmail", &Meta::RecipientEmail));
}

// Two-space indented, the same escapes as the bundle, one final line feed.
std::string EncodeMeta(const Meta& m);

}  // namespace sealwick::encryptor
