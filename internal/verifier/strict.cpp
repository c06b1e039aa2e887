// The strict reading of a sidecar for verification. The signer's own reader
// (vrfy::Parse) is lenient, as a reader of its own files may be; a verifier
// may not be: a member the signatures do not cover (a note inside the
// payload, a changed proofPurpose) or a member given twice (where another
// reader would take the other copy) must not pass as signed.
#include <span>
#include <string_view>

#include "fileio/fileio.h"
#include "json/json.h"
#include "text/format.h"
#include "text/strings.h"
#include "verifier/verifier.h"

namespace sealwick::verifier {
namespace {

using text::Format;

enum class Kind { kString, kInteger, kStringList, kObject, kObjectList };

struct Member {
  std::string_view Name;
  Kind Type;
  bool Required;
  bool NonEmpty = false;  // present only when not empty
};

constexpr Member kDocument[] = {
    {"_notice", Kind::kStringList, false},
    {"version", Kind::kString, true},
    {"type", Kind::kString, true},
    {"did", Kind::kString, true},
    {"payload", Kind::kObject, true},
    {"proof", Kind::kObject, true},
    {"manifestProof", Kind::kObject, true},
    {"pqManifestProof", Kind::kObject, false},
    {"timestampProofs", Kind::kObjectList, false},
    {"timestampProof", Kind::kObject, false},
};

constexpr Member kPayload[] = {
    {"did", Kind::kString, true},
    {"documentHash", Kind::kString, true},
    {"hashAlgorithm", Kind::kString, true},
    {"timestamp", Kind::kString, true},
    {"fileName", Kind::kString, true},
    {"fileSize", Kind::kInteger, true},
    {"mimeType", Kind::kString, true},
    {"reason", Kind::kString, false, true},
    {"location", Kind::kString, false, true},
    {"sourceEmail", Kind::kString, false, true},
    {"subject", Kind::kString, false, true},
    {"toRecipients", Kind::kString, false, true},
    {"ccRecipients", Kind::kString, false, true},
    {"bccRecipients", Kind::kString, false, true},
};

constexpr Member kProof[] = {
    {"type", Kind::kString, true},
    {"created", Kind::kString, true},
    {"verificationMethod", Kind::kString, true},
    {"proofPurpose", Kind::kString, true},
    {"proofValue", Kind::kString, true},
};

constexpr Member kTimestamp[] = {
    {"type", Kind::kString, true},          {"time", Kind::kString, true},
    {"nonce", Kind::kString, true},         {"messageImprint", Kind::kString, true},
    {"hashAlgorithm", Kind::kString, true}, {"verificationMethod", Kind::kString, true},
    {"proofPurpose", Kind::kString, true},  {"proofValue", Kind::kString, true},
};

bool hasKind(const json::Value& v, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return v.is_string();
    case Kind::kInteger:
      return v.is_number_integer() && !v.is_number_float();
    case Kind::kStringList:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_string()) return false;
      return true;
    case Kind::kObject:
      return v.is_object();
    case Kind::kObjectList:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_object()) return false;
      return true;
  }
  return false;
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "a string";
    case Kind::kInteger:
      return "an integer";
    case Kind::kStringList:
      return "a list of strings";
    case Kind::kObject:
      return "an object";
    case Kind::kObjectList:
      return "a list of objects";
  }
  return "";
}

errors::Status checkObject(const json::Value& object, std::span<const Member> members,
                           const std::string& where) {
  for (const auto& [name, value] : object.items()) {
    const Member* m = nullptr;
    for (const Member& candidate : members)
      if (candidate.Name == name) m = &candidate;
    const std::string path = where.empty() ? name : where + "." + name;
    if (m == nullptr)
      return errors::Fail(errors::Newf("member %q is not part of the format", path));
    if (!hasKind(value, m->Type))
      return errors::Fail(errors::Newf("member %q is not %s", path, kindName(m->Type)));
    if (m->NonEmpty && value.get_ref<const std::string&>().empty())
      return errors::Fail(errors::Newf("member %q is empty (the format leaves it out)", path));
  }
  for (const Member& m : members) {
    if (m.Required && !object.contains(std::string(m.Name)))
      return errors::Fail(
          errors::Newf("member %q is missing",
                       where.empty() ? std::string(m.Name) : where + "." + std::string(m.Name)));
  }
  return {};
}

errors::Status checkShape(const json::Value& root) {
  if (!root.is_object()) return errors::Fail(errors::New("the sidecar is not a JSON object"));
  if (auto st = checkObject(root, kDocument, ""); !st) return st;
  if (root.contains("timestampProofs") && root.contains("timestampProof"))
    return errors::Fail(
        errors::New("both \"timestampProofs\" and the legacy \"timestampProof\" are present"));
  if (auto st = checkObject(root["payload"], kPayload, "payload"); !st) return st;
  if (root["payload"]["fileSize"].get<int64_t>() < 0)
    return errors::Fail(errors::New("member \"payload.fileSize\" is negative"));
  for (const char* name : {"proof", "manifestProof", "pqManifestProof"}) {
    if (!root.contains(name)) continue;
    if (auto st = checkObject(root[name], kProof, name); !st) return st;
  }
  if (root.contains("timestampProof")) {
    if (auto st = checkObject(root["timestampProof"], kTimestamp, "timestampProof"); !st) return st;
  }
  if (root.contains("timestampProofs")) {
    size_t i = 0;
    for (const auto& token : root["timestampProofs"]) {
      if (auto st = checkObject(token, kTimestamp, Format("timestampProofs[%d]", i++)); !st)
        return st;
    }
  }
  return {};
}

}  // namespace

errors::Result<vrfy::VrfyDocument> DecodeStrict(std::string_view text) {
  const std::string json = text::RemoveLines(text, [](std::string_view line) {
    const size_t lead = line.find_first_not_of(" \t");
    return lead != std::string_view::npos && line.substr(lead).starts_with("//");
  });
  auto root = json::Parse(json, json::ParseOptions{.rejectDuplicateKeys = true});
  if (!root) return errors::Fail(errors::Wrap(root.error(), "failed to parse .vrfy JSON"));
  if (auto st = checkShape(*root); !st)
    return errors::Fail(errors::Wrap(st.error(), "not a signed document"));
  vrfy::VrfyDocument doc;
  if (auto st = json::DecodeValue(*root, doc); !st)
    return errors::Fail(errors::Wrap(st.error(), "failed to parse .vrfy JSON"));
  if (const auto it = root->find("timestampProof"); it != root->end()) {
    vrfy::TimestampProof legacy;
    if (auto st = json::DecodeValue(*it, legacy); !st)
      return errors::Fail(errors::Wrap(st.error(), "failed to parse .vrfy JSON"));
    doc.TimestampProofs = {std::move(legacy)};
  }
  return doc;
}

errors::Result<vrfy::VrfyDocument> ReadStrict(const std::string& path) {
  auto data = fileio::ReadAll(path, vrfy::kMaxSidecarSize);
  if (!data) return errors::Fail(errors::Wrap(data.error(), "failed to read .vrfy file"));
  return DecodeStrict(*data);
}

}  // namespace sealwick::verifier
