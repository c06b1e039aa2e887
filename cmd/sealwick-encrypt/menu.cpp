// SPDX-License-Identifier: Apache-2.0
// The console's key menu.
#include "menu.h"

#include <istream>
#include <ostream>

#include "text/format.h"

namespace sealwick::encryptcmd {
namespace {

// One decimal number on a line of its own, blanks around it allowed;
// anything else (an empty line, a letter, trailing text) is no answer.
bool parseChoice(const std::string& line, size_t count, size_t& choice) {
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (i < line.size() && blank(line[i])) ++i;
  if (i < line.size() && line[i] == '+') ++i;
  const size_t digits = i;
  uint64_t value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(line[i] - '0');
    if (value > count) value = count + 1;  // out of range either way; no overflow
  }
  if (i == digits) return false;
  while (i < line.size() && blank(line[i])) ++i;
  if (i != line.size() || value < 1 || value > count) return false;
  choice = static_cast<size_t>(value);
  return true;
}

// One line of at most a few kilobytes: endless input without a line break
// is no answer rather than a wait or a growing buffer.
bool readAnswer(std::istream& in, std::string& line) {
  constexpr size_t kMaxAnswer = 4096;
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    if (c == '\n') return true;
    if (line.size() == kMaxAnswer) return false;
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

}  // namespace

encryptor::KeyChooser ConsoleKeyMenu(std::istream& in, std::ostream& out) {
  return [&in, &out](const std::vector<encryptor::RecipientKey>& keys) -> std::optional<size_t> {
    std::string menu = "  Available encryption keys:\n";
    for (size_t i = 0; i < keys.size(); ++i) {
      menu += text::Format("    [%d] #%-24s %s\n", i + 1, encryptor::Printable(keys[i].KeyID),
                           keys[i].Label);
    }
    menu += text::Format("  Select recipient key (1-%d): ", keys.size());
    out << menu << std::flush;
    std::string line;
    size_t choice = 0;
    if (!readAnswer(in, line) || !parseChoice(line, keys.size(), choice)) return std::nullopt;
    return choice - 1;
  };
}

}  // namespace sealwick::encryptcmd
