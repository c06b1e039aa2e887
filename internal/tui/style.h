// SPDX-License-Identifier: Apache-2.0
// Styled blocks of text for the screen's views. A style turns text into a
// rectangular block: every line padded with spaces to the widest one (widths
// in terminal cells, measured like the console package's word wrapper:
// grapheme clusters, wide characters as two, escape sequences as none), then
// padding, colours and bold, a rounded border, and margins outside it. Blocks
// are plain strings with "\n" between lines, so styled text nests (a styled
// word inside a styled line) and the renderer needs no knowledge of styles.
//
// Colours are written as 24-bit values; AdaptColors turns a rendered frame
// into what the terminal can show (the nearest of 256 colours, or none).
// Styles are immutable values: each setter returns a changed copy, so one
// base style can be shared.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace sealwick::tui {

struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Color&) const = default;
};

// Rgb(0x2D5B8E) is #2D5B8E.
constexpr Color Rgb(uint32_t hex) {
  return {static_cast<uint8_t>(hex >> 16), static_cast<uint8_t>(hex >> 8),
          static_cast<uint8_t>(hex)};
}

// Lines above and below, columns right and left.
struct Sides {
  int top = 0;
  int right = 0;
  int bottom = 0;
  int left = 0;
};

class Style {
 public:
  Style Bold() const;
  // Swaps foreground and background (the text field's cursor).
  Style Reverse() const;
  Style Foreground(Color c) const;
  Style Background(Color c) const;
  // Spaces inside the border, in the style's colours.
  Style Padding(int vertical, int horizontal) const;
  // Uncoloured space outside the border.
  Style Margin(Sides m) const;
  // A rounded border (╭ ╮ ╰ ╯ ─ │) on all four sides, in the given colour.
  Style Border() const;
  Style Border(Color c) const;

  std::string Render(std::string_view text) const;

 private:
  std::string sgr() const;

  bool bold_ = false;
  bool reverse_ = false;
  std::optional<Color> fg_;
  std::optional<Color> bg_;
  Sides padding_;
  Sides margin_;
  bool border_ = false;
  std::optional<Color> borderColor_;
};

// What colours a terminal gets.
enum class ColorProfile {
  TrueColor,  // 24-bit values as styled
  ANSI256,    // the nearest entry of the xterm 256-colour palette
  NoColor,    // no colour at all; bold and reverse stay, so does the layout
};

// From the environment's values (empty when unset): NO_COLOR set and not
// empty means NoColor; else COLORTERM "truecolor" or "24bit" means
// TrueColor; else ANSI256.
ColorProfile ColorProfileFor(std::string_view noColor, std::string_view colorTerm);

// The frame with every 24-bit colour of its SGR sequences replaced for the
// profile. Other sequences and all text are unchanged; a sequence left with
// nothing to set is removed.
std::string AdaptColors(std::string_view frame, ColorProfile profile);

// The xterm palette index nearest to c (the 6x6x6 cube or the grey ramp).
int Nearest256(Color c);

// Blocks one below the other, every line padded to the widest.
std::string JoinVertical(std::initializer_list<std::string_view> blocks);
// Blocks side by side, top lines level; shorter blocks get blank lines.
std::string JoinHorizontal(std::initializer_list<std::string_view> blocks);

}  // namespace sealwick::tui
