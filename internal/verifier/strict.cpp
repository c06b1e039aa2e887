// SPDX-License-Identifier: Apache-2.0
// The strict reading of a sidecar for verification. The signer's own reader
// (vrfy::Parse) is lenient, as a reader of its own files may be; a verifier
// may not be: a member the signatures do not cover (a note inside the
// payload, a changed proofPurpose) or a member given twice (where another
// reader would take the other copy) must not pass as signed.
#include <array>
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

using json::Shape;

struct Member {
  std::string_view Name;
  Shape Type;
  bool Required;
  bool NonEmpty;  // present only when not empty
};

// A record's members as its description gives them: the ones always written
// are required, and an optional text is never written empty. `extra` are
// members that only a reader knows.
template <class T, size_t N = 0>
constexpr auto membersOf(std::array<Member, N> extra = {}) {
  constexpr auto shapes = json::Shapes<T>();
  std::array<Member, shapes.size() + N> out{};
  for (size_t i = 0; i < shapes.size(); ++i) {
    const json::MemberShape& m = shapes[i];
    out[i] = {m.Name, m.Type, !m.Optional, m.Optional && m.Type == Shape::kString};
  }
  for (size_t i = 0; i < N; ++i) out[shapes.size() + i] = extra[i];
  return out;
}

constexpr auto kDocument = membersOf<vrfy::VrfyDocument>(
    std::array{Member{"timestampProof", Shape::kObject, false, false}});
constexpr auto kPayload = membersOf<vrfy::Payload>();
constexpr auto kProof = membersOf<vrfy::Proof>();
constexpr auto kTimestamp = membersOf<vrfy::TimestampProof>();

bool hasKind(const json::Value& v, Shape kind) {
  switch (kind) {
    case Shape::kString:
      return v.is_string();
    case Shape::kInteger:
      return v.is_number_integer() && !v.is_number_float();
    case Shape::kStringList:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_string()) return false;
      return true;
    case Shape::kBool:
      return v.is_boolean();
    case Shape::kObject:
    case Shape::kStringMap:
    case Shape::kObjectMap:
      return v.is_object();
    case Shape::kAny:
      return true;
    case Shape::kObjectList:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_object()) return false;
      return true;
  }
  return false;
}

const char* kindName(Shape kind) {
  switch (kind) {
    case Shape::kString:
      return "a string";
    case Shape::kInteger:
      return "an integer";
    case Shape::kStringList:
      return "a list of strings";
    case Shape::kBool:
      return "a boolean";
    case Shape::kObject:
    case Shape::kStringMap:
    case Shape::kObjectMap:
      return "an object";
    case Shape::kAny:
      return "a value";
    case Shape::kObjectList:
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
  // A comment line holding a NUL byte is kept for the JSON reader to refuse:
  // the file accepted is all text.
  const std::string json = text::RemoveLines(text, [](std::string_view line) {
    const size_t lead = line.find_first_not_of(" \t");
    return lead != std::string_view::npos && line.substr(lead).starts_with("//") &&
           !line.contains('\0');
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
