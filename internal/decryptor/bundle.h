// SPDX-License-Identifier: Apache-2.0
// Reading a bundle (the plaintext the encryption pipeline seals) as it
// streams out of an envelope, in constant memory whatever the document's
// size: the document's Base64 content is decoded piece by piece and handed
// on, the file name and the signature (a sidecar of bounded size) are kept.
// The reading is strict: one JSON object holding "document" (exactly
// "filename" and "content", both strings, content in padded standard
// Base64) and optionally "signature" (an object); no member twice, nothing
// else, nothing after it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace sealwick::decryptor {

// A file name in a bundle is a name, not a document.
inline constexpr size_t kMaxFilename = 4096;
// A sidecar nests four levels deep; a bundle nesting far deeper is refused.
inline constexpr int kMaxDepth = 64;

// Where the plaintext comes from, piece by piece.
class Source {
 public:
  virtual ~Source() = default;
  // Fills up to buf.size() bytes; 0 at the end.
  virtual errors::Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

// A plaintext held in memory (tests, fuzzing).
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  std::string_view data_;
};

struct Bundle {
  std::string Filename;
  uint64_t ContentSize = 0;  // decoded bytes handed to the content sink
  // The "signature" value's JSON text exactly as it was sealed; absent when
  // the bundle has none.
  std::optional<std::string> Signature;
};

// A failure, and where it came from: the source (the envelope did not
// authenticate, or could not be read), the bundle's shape, or the receiver
// of the content.
struct BundleError {
  enum class From { kSource, kBundle, kSink };
  From Where = From::kBundle;
  errors::Error Err;
};

using ContentSink = std::function<errors::Status(std::span<const uint8_t>)>;

// Reads the whole source as a bundle, passing the document's bytes to
// content in order. maxSignature bounds the signature's text. When the
// bundle is malformed and drain is set, the rest of the source is still
// read, so that a source that fails at its end (an envelope whose tag does
// not match) is reported as such rather than as a malformed bundle; a
// caller that reads the source again anyway may skip that.
std::expected<Bundle, BundleError> ReadBundle(Source& source, const ContentSink& content,
                                              size_t maxSignature, bool drain = true);

// Whether name is a plain file name that may be created beside the
// envelope: not empty, not starting with ".", no "/" or "\", valid UTF-8,
// no control characters (C0, DEL, C1), no bidirectional overrides,
// isolates or marks and no invisible characters but the zero width joiner
// and non-joiner.
bool PlainName(std::string_view name);

}  // namespace sealwick::decryptor
