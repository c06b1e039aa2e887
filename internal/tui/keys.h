// SPDX-License-Identifier: Apache-2.0
// Turns the bytes a terminal sends into key names. Special keys get names
// ("enter", "esc", "tab", "backspace", "up", "down", "left", "right", "home",
// "end", "insert", "delete", "pgup", "pgdown", "shift+tab", "f1".."f12",
// "ctrl+a".."ctrl+z"); modifiers reported by the terminal come first
// ("ctrl+left", "alt+shift+up"); Esc followed by a key is "alt+" and that key.
// A printable character is its own name, one key per character, so "1" then
// "2" typed quickly are still two keys. Control characters other than named
// keys' and bytes that are not UTF-8 produce no key; unknown sequences are
// swallowed whole so they never turn into typed text.
//
// A read may end inside a sequence; the decoder keeps the unfinished bytes
// until the next read. The Esc key itself sends the byte that starts every
// sequence, so a lone Esc is only known once nothing more follows within
// kEscapeWait; the loop then calls Flush. Text pasted while the terminal is in
// bracketed-paste mode arrives as PasteMsg (possibly in several pieces), never
// as keys, so a pasted line break cannot press Enter.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tui/command.h"

namespace sealwick::tui {

struct KeyMsg {
  std::string name;
  bool operator==(const KeyMsg&) const = default;
};

struct PasteMsg {
  std::string text;  // as sent: may hold line breaks and invalid bytes
  bool operator==(const PasteMsg&) const = default;
};

inline constexpr std::chrono::milliseconds kEscapeWait{50};

class KeyDecoder {
 public:
  // The keys and pastes completed by bytes (KeyMsg and PasteMsg values).
  std::vector<Msg> Feed(std::string_view bytes);
  // True when bytes wait for the rest of a sequence.
  bool Pending() const { return !buf_.empty(); }
  // Decodes the waiting bytes as they stand: a lone Esc becomes "esc".
  std::vector<Msg> Flush();

 private:
  void decode(bool atEnd, std::vector<Msg>& out);

  std::string buf_;
  bool pasting_ = false;
};

}  // namespace sealwick::tui
