// SPDX-License-Identifier: Apache-2.0
#include "enrol/home.h"

#include "fileio/fileio.h"
#include "text/format.h"

namespace sealwick::enrol {
namespace {

using text::Format;

// Edits config.json as a generic JSON tree: ReadConfigObject loads it, PutProfile and
// PutEnvironment change single members in memory, and WriteConfigObject stores the result. The
// edits find their top-level members through member(), so a file that spells one in another letter
// case is changed in place and gains no second copy.
constexpr unsigned kOwnerOnly = 0600;

// A record as a generic value, in its own member order.
template <class T>
json::Value valueOf(const T& record) {
  // Encoding and parsing again lets the record's own encoder choose the member names.
  auto v = json::Parse(json::Encode(record, json::kIndented));
  return v ? std::move(*v) : json::Value::object();
}

// The member named exactly so, else one named so in another letter case
// (the readers match either way): an edit lands where a reader looks.
json::Value& member(json::Value& root, std::string_view name) {
  if (root.contains(name)) return root[std::string(name)];
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string& key = it.key();
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return it.value();
  }
  // Adds the member when no spelling matches, so callers check the type before they use it.
  return root[std::string(name)];
}

void ensureString(json::Value& root, std::string_view name, std::string_view value) {
  json::Value& m = member(root, name);
  // A string already there stays, even an empty one; this keeps "created" from the first run.
  if (!m.is_string()) m = std::string(value);
}

}  // namespace

errors::Result<json::Value> ReadConfigObject(const std::string& path) {
  auto text = fileio::ReadAll(path, 64 << 20);
  if (!text) {
    // Only absence counts as an empty config. Any other failure is returned, or a later write
    // could replace a file that was never read.
    if (fileio::IsNotExist(text.error())) return json::Value::object();
    return errors::Fail(errors::Wrap(text.error(), "failed to read config.json"));
  }
  auto root = json::Parse(*text);
  if (!root) return errors::Fail(errors::Wrap(root.error(), "invalid config.json"));
  // Text such as [] parses but has no members to edit.
  if (!root->is_object())
    return errors::Fail(errors::Wrap(errors::Plain("not a JSON object"), "invalid config.json"));
  return std::move(*root);
}

bool HasProfile(const json::Value& root, std::string_view name) {
  // member() may insert, so the lookup works on a copy and root stays as it was.
  json::Value copy = root;
  const json::Value& profiles = member(copy, "profiles");
  return profiles.is_object() && profiles.contains(name) && !profiles[std::string(name)].is_null();
}

void PutProfile(json::Value& root, const std::string& name, const config::Profile& profile,
                std::string_view email, const config::TSAConfig* tsa, std::string_view now) {
  if (!root.is_object()) root = json::Value::object();
  ensureString(root, "version", kConfigVersion);
  ensureString(root, "created", now);
  ensureString(root, "displayName", "");
  json::Value& active = member(root, "activeProfile");
  // The first profile becomes the active one; with "alice" active, adding "bob" changes nothing
  // here.
  if (!active.is_string() || active.get<std::string>().empty()) active = name;
  json::Value& emails = member(root, "emailMap");
  if (!emails.is_object()) emails = json::Value::object();
  if (!email.empty()) emails[std::string(email)] = name;
  json::Value& profiles = member(root, "profiles");
  if (!profiles.is_object()) profiles = json::Value::object();
  // Replaces the whole entry of this name and leaves the other profiles alone.
  profiles[name] = valueOf(profile);
  if (tsa != nullptr) member(root, "tsa") = valueOf(*tsa);
}

void PutEnvironment(json::Value& root, std::string_view environment) {
  member(root, "environment") = std::string(environment);
}

errors::Status WriteConfigObject(const std::string& path, const json::Value& root) {
  const std::string text = json::Encode(root, json::kIndented) + "\n";
  auto w = fileio::AtomicWriter::Create(path, kOwnerOnly);
  if (!w) return errors::Fail(errors::Wrap(w.error(), Format("cannot write %s", path)));
  if (auto st = w->Write(text); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", path)));
  // Success is reported only once Commit has gone through, not after Write.
  if (auto st = w->Commit(); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", path)));
  return {};
}

}  // namespace sealwick::enrol
