// SPDX-License-Identifier: Apache-2.0
// The recorded name of a signed file.
#include "signer/fileinfo.h"

namespace sealwick::signer {

std::string recordedName(std::string_view path, std::string_view override) {
  std::string_view s = override.empty() ? path : override;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  if (s.empty()) return ".";
  if (s == "/" || s == "\\") return std::string(s);
  size_t i = s.find_last_of("/\\");
  return std::string(i == std::string_view::npos ? s : s.substr(i + 1));
}

}  // namespace sealwick::signer
