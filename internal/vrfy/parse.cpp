// Reading .vrfy documents back: comment lines are dropped before the JSON is
// decoded, members match their fields by name or without regard to letter
// case, and a legacy document's single "timestampProof" becomes a one-entry
// TimestampProofs. No signature, digest or version is checked here.
#include <string_view>

#include "fileio/fileio.h"
#include "text/strings.h"
#include "vrfy/document.h"

namespace sealwick::vrfy {
namespace {

// Drops the lines whose first characters after spaces and tabs are "//".
std::string stripComments(std::string_view text) {
  return text::RemoveLines(text, [](std::string_view line) {
    const size_t lead = line.find_first_not_of(" \t");
    return lead != std::string_view::npos && line.substr(lead).starts_with("//");
  });
}

// Only when the document has no timestamp list: a lone legacy timestamp
// object becomes the list. Anything odd about it is ignored.
void foldLegacyTimestamp(const json::Value& root, VrfyDocument& doc) {
  if (!doc.TimestampProofs.empty()) return;
  json::Reader r(root);
  const json::Value* legacy = r.Find("timestampProof");
  if (legacy == nullptr || !legacy->is_object()) return;
  TimestampProof proof;
  if (!json::DecodeValue(*legacy, proof)) return;
  doc.TimestampProofs.push_back(std::move(proof));
}

}  // namespace

errors::Result<VrfyDocument> Parse(const std::string& path) {
  auto raw = fileio::ReadAll(path, kMaxSidecarSize);
  if (!raw) return errors::Fail(errors::Wrap(raw.error(), "failed to read .vrfy file"));
  std::string text = stripComments(*raw);
  auto root = json::Parse(text);
  if (!root) return errors::Fail(errors::Wrap(root.error(), "failed to parse .vrfy JSON"));
  VrfyDocument doc;
  if (auto st = json::DecodeValue(*root, doc); !st) {
    return errors::Fail(errors::Wrap(st.error(), "failed to parse .vrfy JSON"));
  }
  foldLegacyTimestamp(*root, doc);
  return doc;
}

}  // namespace sealwick::vrfy
