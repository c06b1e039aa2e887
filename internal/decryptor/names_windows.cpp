// SPDX-License-Identifier: Apache-2.0
// On Windows a name joined to a folder may still leave it or not be a file:
// "C:x" is drive C's current folder, "a:b" an alternate stream of "a", a
// trailing dot or space is dropped ("report.txt." writes "report.txt"), a
// device name ("CON", "nul.txt", with any extension) opens the device, and
// <>"|?* are wildcards and redirections the system refuses or reads.
#include <array>
#include <cctype>
#include <string>

#include "decryptor/names.h"

namespace sealwick::decryptor {
namespace {

// The device names, matched without regard to case on the part before the
// first dot, trailing spaces dropped; COM and LPT also with the
// superscript digits ¹ ² ³.
bool deviceName(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string_view d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == d) return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(base).substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

}  // namespace

bool systemPlainName(std::string_view name) {
  if (name.find_first_of(":<>\"|?*") != std::string_view::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  return !deviceName(name);
}

}  // namespace sealwick::decryptor
