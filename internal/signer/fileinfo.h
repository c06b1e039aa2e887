// SPDX-License-Identifier: Apache-2.0
// The facts about a document that go into its payload besides the digest
// and the size: the name recorded for it and its MIME type.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sealwick::signer {

// The last element of override when it is not empty, else of path; both "/"
// and "\" separate elements, trailing separators are ignored.
std::string recordedName(std::string_view path, std::string_view override);

// Where the system registers content types (a mime.types file).
inline constexpr std::string_view kSystemMIMETypes = "/etc/mime.types";

// MIME types by extension: a built-in table of 64 extensions that a
// registry file extends and overrides. Lookups ignore letter case.
class MIMETypes {
 public:
  // The built-in table alone.
  MIMETypes();
  // The built-in table with the registry at path (empty: none); a registry
  // that can't be read adds nothing.
  static MIMETypes Load(const std::string& path);

  // The type of a file name by its extension, without parameters;
  // "application/octet-stream" when nothing is known.
  std::string Detect(std::string_view name) const;

 private:
  using TypeMap = std::map<std::string, std::string, std::less<>>;
  struct SystemTypes;
  // The type registered for ext (lower case, with its dot): the file's,
  // else the system registry's, else the built-in one.
  std::optional<std::string> lookup(const std::string& ext) const;

  std::shared_ptr<const TypeMap> types_;  // built in
  std::shared_ptr<const TypeMap> file_;   // the registry file; null: none
  // The system registry's answers so far (Windows'), shared by copies; null
  // where there is none or it is not asked.
  std::shared_ptr<SystemTypes> system_;
};

}  // namespace sealwick::signer
