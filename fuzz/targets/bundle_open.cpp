// SPDX-License-Identifier: Apache-2.0
// The recipient's bundle reader, as it takes an authenticated plaintext
// apart: whatever the input and however the source splits it, the outcome
// is the same; what it accepts is one JSON object whose file name and
// signature it reports as the JSON holds them and whose content is the
// Base64 of what it handed on; and a name it lets through as plain needs no
// escaping on a terminal.
#include <algorithm>
#include <cstring>

#include "decryptor/bundle.h"
#include "encoding/base64.h"
#include "harness.h"
#include "json/json.h"
#include "text/strings.h"
#include "vrfy/document.h"

using namespace sealwick;

namespace {

// Hands out the input in pieces of the sizes given, over and over.
class SplitSource final : public decryptor::Source {
 public:
  SplitSource(std::string_view data, std::vector<size_t> sizes)
      : data_(data), sizes_(std::move(sizes)) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    size_t n = std::min({buf.size(), data_.size(), sizes_[next_++ % sizes_.size()]});
    if (n == 0 && !data_.empty()) n = 1;
    std::memcpy(buf.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  std::vector<size_t> sizes_;
  size_t next_ = 0;
};

struct Outcome {
  bool ok = false;
  std::string filename, content, signature, error;
};

Outcome read(decryptor::Source& source) {
  Outcome out;
  auto bundle = decryptor::ReadBundle(
      source,
      [&](std::span<const uint8_t> bytes) -> errors::Status {
        out.content.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
      },
      vrfy::kMaxSidecarSize);
  if (!bundle) {
    out.error = errors::Text(bundle.error().Err);
    fuzz::Check(bundle.error().Where == decryptor::BundleError::From::kBundle,
                "a source that cannot fail failed");
    return out;
  }
  out.ok = true;
  out.filename = bundle->Filename;
  out.signature = bundle->Signature.value_or("");
  fuzz::Check(bundle->ContentSize == out.content.size(), "content size");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses how the rest is split.
  if (size == 0) return 0;
  const std::vector<size_t> sizes = {size_t{1} + data[0] % 7, size_t{1} + data[0] / 7 % 13, 64};
  const std::string_view text = fuzz::AsText(data + 1, size - 1);

  decryptor::MemorySource whole(text);
  const Outcome a = read(whole);
  SplitSource split(text, sizes);
  const Outcome b = read(split);
  fuzz::Check(a.ok == b.ok, "accepted whole but not split, or the other way");
  fuzz::CheckEqual(b.error, a.error, "error under another split");
  fuzz::CheckEqual(b.filename, a.filename, "file name under another split");
  fuzz::Check(b.content == a.content, "content under another split");
  fuzz::CheckEqual(b.signature, a.signature, "signature under another split");
  if (!a.ok) return 0;

  auto parsed = json::Parse(text, json::ParseOptions{.rejectDuplicateKeys = true});
  if (!parsed) fuzz::Fail("accepted a bundle that is not JSON", errors::Text(parsed.error()));
  fuzz::Check(parsed->is_object(), "accepted a bundle that is not an object");
  const json::Value& doc = parsed->at("document");
  fuzz::Check(doc.size() == 2, "document members");
  fuzz::CheckEqual(a.filename, doc.at("filename").get<std::string>(), "file name");
  auto decoded = encoding::Base64Decode(doc.at("content").get<std::string>());
  if (!decoded) fuzz::Fail("accepted content that is not Base64");
  fuzz::Check(std::string(decoded->begin(), decoded->end()) == a.content, "content");
  if (parsed->contains("signature")) {
    auto sig = json::Parse(a.signature);
    if (!sig) fuzz::Fail("signature text is not JSON", errors::Text(sig.error()));
    fuzz::CheckEqual(json::CanonicalValue(*sig), json::CanonicalValue(parsed->at("signature")),
                     "signature");
  } else {
    fuzz::Check(a.signature.empty(), "a signature from nowhere");
  }
  if (decryptor::PlainName(a.filename)) {
    fuzz::CheckEqual(text::EscapeControls(a.filename), a.filename, "plain name needs escaping");
    fuzz::Check(a.filename.find('/') == std::string::npos, "plain name with a separator");
  }
  return 0;
}
