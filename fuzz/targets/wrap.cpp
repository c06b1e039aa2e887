// SPDX-License-Identifier: Apache-2.0
// Word wrapping of messages on the console. For any text, width and one of
// the indents the programs use: the result ends (libFuzzer's time-out
// catches a loop), every line starts with the indent and fits the width,
// and nothing but spaces at a break is lost or added.
#include "console/wrap.h"

#include <algorithm>
#include <array>

#include "harness.h"

using namespace sealwick;

namespace {

constexpr std::array<std::string_view, 6> kIndents = {
    "", "  ", "    ", "\xe2\x94\x82 " /* "│ " */, "  \xe2\x9c\x93 " /* "  ✓ " */, "> "};

// The text without the bytes a wrap may drop or add: spaces, tabs and line breaks.
std::string ink(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int width = static_cast<int16_t>(in.Bits(2));
  const uint8_t pick = in.Byte();
  const std::string indent =
      pick < 200 ? std::string(kIndents[pick % kIndents.size()]) : std::string(pick - 200, ' ');
  const std::string_view text = in.Rest();

  const std::string out = console::WrapIndent(text, width, indent);
  if (text.empty()) {
    fuzz::Check(out.empty(), "empty text gives output");
    return 0;
  }
  const int full = console::Width(width);
  std::string body;
  for (const std::string& line : fuzz::Split(out, '\n')) {
    if (!line.starts_with(indent)) fuzz::Fail("line without its indent", fuzz::Quote(line));
    body += line.substr(indent.size());
    body += '\n';
    // An indent as wide as the width leaves one cell (two for a wide
    // character) after it.
    const int allowed = std::max(full, static_cast<int>(indent.size()) + 2);
    if (console::DisplayWidth(line) > allowed) {
      fuzz::Fail("line wider than the width", "width " + std::to_string(full) + ", line " +
                                                  fuzz::Quote(line) + " is " +
                                                  std::to_string(console::DisplayWidth(line)));
    }
  }
  fuzz::CheckEqual(ink(body), ink(text), "text changed by wrapping");

  // Wrap itself at a small limit, where every other word is cut.
  const int limit = std::max(1, width & 15);
  const std::string narrow = console::Wrap(text, limit);
  for (const std::string& line : fuzz::Split(narrow, '\n')) {
    if (console::DisplayWidth(line) > std::max(limit, 2)) {
      fuzz::Fail("wrapped line wider than the limit",
                 "limit " + std::to_string(limit) + ", line " + fuzz::Quote(line));
    }
  }
  fuzz::CheckEqual(ink(narrow), ink(text), "text changed by narrow wrapping");
  return 0;
}
