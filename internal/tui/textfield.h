// SPDX-License-Identifier: Apache-2.0
// A single-line text field: a prompt, the text (or a grey placeholder while it
// is empty), and a blinking block cursor drawn by the field itself (the
// terminal's own cursor stays hidden). The value holds at most charLimit
// characters; typing beyond it does nothing, and a paste is cut to fit.
// Control characters and bytes that are not UTF-8 never enter the value.
// When the text is wider than width cells the view scrolls so that the cursor
// stays visible.
//
// Keys, taken only while focused: left/right (ctrl+b, ctrl+f), home/end
// (ctrl+a, ctrl+e), backspace (ctrl+h), delete (ctrl+d), a word left or right
// (ctrl+left, ctrl+right, alt+b, alt+f), delete the word before (ctrl+w,
// alt+backspace) or after (alt+d), delete to the end (ctrl+k) or to the start
// (ctrl+u). The cursor blinks through timer messages tagged like the
// spinner's; a key shows the cursor at once and restarts the blinking.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tui/command.h"
#include "tui/style.h"

namespace sealwick::tui {

struct BlinkMsg {
  int id = 0;
  int tag = 0;
};

struct FieldOptions {
  std::string prompt = "> ";
  std::string placeholder = {};
  Style placeholderStyle = Style().Foreground(Rgb(0x808080));
  int charLimit = 0;  // most characters in the value; 0: no limit
  int width = 0;      // cells the text may take on screen; 0: no limit
};

class TextField {
 public:
  static constexpr std::chrono::milliseconds kBlinkInterval{530};

  explicit TextField(FieldOptions options = {});

  // Takes keys and shows the cursor; returns the command that starts blinking.
  Cmd Focus();
  void Blur();
  bool Focused() const { return focused_; }

  std::string Value() const;
  // Replaces the value (cleaned and cut like a paste); the cursor goes to the
  // end.
  void SetValue(std::string_view text);
  // The cursor, in characters from the start.
  size_t Position() const { return pos_; }

  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  void insert(std::u32string_view runes);
  void erase(size_t from, size_t to);
  size_t wordLeft() const;
  size_t wordRight() const;
  int cells(size_t from, size_t to) const;
  void scroll();
  Cmd blink();

  FieldOptions options_;
  std::u32string value_;
  size_t pos_ = 0;
  size_t offset_ = 0;  // first character shown
  bool focused_ = false;
  bool cursorOn_ = true;
  int id_;
  int tag_ = 0;
};

}  // namespace sealwick::tui
