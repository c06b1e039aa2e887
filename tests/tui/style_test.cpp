// SPDX-License-Identifier: Apache-2.0
#include "tui/style.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/wrap.h"

namespace sealwick::tui {
namespace {

// Checks styled text at two depths: small cases compare every byte, while larger blocks are only
// measured to be rectangles of the right size. In the expected output padding lies inside the
// border and takes the background colour, whereas the margin lies outside and stays uncoloured.
// The tests after that join finished blocks side by side or on top of each other, and reduce the
// colours of rendered frames to what a terminal's environment allows.
constexpr Color kBlue = Rgb(0x2D5B8E);
// The bytes of kBlue in decimal: 0x2D is 45, 0x5B is 91 and 0x8E is 142. This string and kReset
// must stay above the table that uses them, since globals in a file are initialised from top to
// bottom.
const std::string kBlueFg = "\x1b[38;2;45;91;142m";
const std::string kReset = "\x1b[0m";

struct StyleCase {
  std::string name;
  Style style;
  std::string text;
  std::string rendered;
};
void PrintTo(const StyleCase& c, std::ostream* os) {
  *os << c.name;
}

class StyleRenderTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(StyleRenderTest, Renders) {
  const StyleCase& c = GetParam();
  EXPECT_EQ(c.style.Render(c.text), c.rendered);
}

// A final newline opens one more line, so "a\nbcd\n" becomes three lines padded to three columns.
// In NestedResetResumesTheOuterStyle the inner reset clears the outer colour too, so the colour is
// sent again before the z.
const StyleCase kStyleCases[] = {
    {"PlainIsUntouched", Style(), "hi", "hi"},
    {"LinesPaddedToTheWidest", Style(), "a\nbcd\n", "a  \nbcd\n   "},
    {"BoldForeground", Style().Bold().Foreground(Rgb(0xFF4444)), "x",
     "\x1b[1;38;2;255;68;68mx" + kReset},
    {"BackgroundCoversPadding",
     Style().Bold().Foreground(Rgb(0xFFFFFF)).Background(kBlue).Padding(0, 2), "T",
     "\x1b[1;38;2;255;255;255;48;2;45;91;142m  T  " + kReset},
    {"EachLineColouredOnItsOwn", Style().Foreground(Rgb(0x888888)), "a\nbc",
     "\x1b[38;2;136;136;136ma \x1b[0m\n\x1b[38;2;136;136;136mbc\x1b[0m"},
    {"NestedResetResumesTheOuterStyle", Style().Foreground(kBlue),
     "x" + Style().Bold().Render("y") + "z",
     kBlueFg + "x\x1b[1my" + kReset + kBlueFg + "z" + kReset},
    {"RoundedBorder", Style().Border(), "ab", "╭──╮\n│ab│\n╰──╯"},
    {"BorderWithPadding", Style().Border().Padding(1, 2), "ab",
     "╭──────╮\n│      │\n│  ab  │\n│      │\n╰──────╯"},
    {"BorderColour", Style().Border(kBlue), "ab",
     kBlueFg + "╭──╮" + kReset + "\n" + kBlueFg + "│" + kReset + "ab" + kBlueFg + "│" + kReset +
         "\n" + kBlueFg + "╰──╯" + kReset},
    {"BorderAroundWideCharacters", Style().Border(), "日本\nab", "╭────╮\n│日本│\n│ab  │\n╰────╯"},
    {"BorderIgnoresEscapeSequences", Style().Border(), "\x1b[1mab\x1b[0m",
     "╭──╮\n│\x1b[1mab\x1b[0m│\n╰──╯"},
    {"MarginAbove", Style().Margin({.top = 1}), "ab", "  \nab"},
    {"MarginBelow", Style().Foreground(kBlue).Margin({.bottom = 1}), "ab",
     kBlueFg + "ab" + kReset + "\n  "},
    {"MarginsLeftAndRightUncoloured", Style().Background(kBlue).Margin({.right = 1, .left = 2}),
     "ab", "  \x1b[48;2;45;91;142mab" + kReset + " "},
    {"MarginOutsideTheBorder", Style().Border().Margin({.top = 1, .left = 1}), "a",
     "    \n ╭─╮\n │a│\n ╰─╯"},
    {"EmptyTextWithPadding", Style().Padding(1, 1), "", "  \n  \n  "},
};

INSTANTIATE_TEST_SUITE_P(All, StyleRenderTest, ::testing::ValuesIn(kStyleCases),
                         [](const auto& info) { return info.param.name; });

// Measures each line in terminal columns rather than bytes. A trailing newline adds a last line of
// width 0, so it would show up as an extra row.
std::vector<int> lineWidths(const std::string& block) {
  std::vector<int> widths;
  size_t start = 0;
  for (;;) {
    size_t nl = block.find('\n', start);
    // On the last line nl is npos and the length becomes huge; substr cuts it off at the end of
    // the string.
    widths.push_back(console::DisplayWidth(block.substr(start, nl - start)));
    if (nl == std::string::npos) return widths;
    start = nl + 1;
  }
}

// Whatever the style, the result is a rectangle of the expected size, wide
// characters and nested styles included.
struct BlockCase {
  std::string name;
  Style style;
  std::string text;
  // The full size in columns and rows, with border, padding and margin counted in.
  int width;
  int height;
};
void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.name;
}

class StyleBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(StyleBlockTest, IsARectangle) {
  const BlockCase& c = GetParam();
  const std::vector<int> widths = lineWidths(c.style.Render(c.text));
  // One comparison checks both: the number of entries is the height, and each entry must equal the
  // width.
  EXPECT_EQ(widths, std::vector<int>(static_cast<size_t>(c.height), c.width));
}

// Adds six columns (two of border, four of padding) and five rows (two of border, two of padding,
// one of margin). The 17 columns and two lines of the Box case therefore become 23 by 7.
const Style kBox = Style().Border(kBlue).Padding(1, 2).Margin({.top = 1});

const BlockCase kBlockCases[] = {
    {"Box", kBox, "Encrypted: a.enc\nMetadata:  a.meta", 23, 7},
    {"BoxAroundStyledText", kBox, Style().Bold().Foreground(kBlue).Render("ab\ncdef"), 10, 7},
    {"BoxAroundWideText", kBox, "日本語\nx", 12, 7},
    {"Emoji", Style().Border(), "😀😀", 6, 3},
    {"Banner", Style().Bold().Background(Rgb(0x003300)).Padding(0, 2), "DOCUMENT ENCRYPTED", 22, 1},
    {"HintWithMarginAbove", Style().Foreground(Rgb(0x666666)).Margin({.top = 1}),
     "\n  Press q to quit", 17, 3},
};

INSTANTIATE_TEST_SUITE_P(All, StyleBlockTest, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return info.param.name; });

TEST(JoinTest, VerticalPadsToTheWidest) {
  // The wide character takes two columns, so "c" gets one space and the last line none.
  EXPECT_EQ(JoinVertical({"ab", "c", "日"}), "ab\nc \n日");
  EXPECT_EQ(JoinVertical({"a\nbb", "ccc"}), "a  \nbb \nccc");
}

TEST(JoinTest, HorizontalLinesUpTheTops) {
  // The shorter block is filled up with blank lines of its own width, which keeps whatever stands
  // to its right in its column.
  EXPECT_EQ(JoinHorizontal({"a\nb", "cd"}), "acd\nb  ");
  EXPECT_EQ(JoinHorizontal({"x", "日\n本"}), "x日\n 本");
  const std::string box = Style().Border().Render("a");
  EXPECT_EQ(JoinHorizontal({box, " ", box}), "╭─╮ ╭─╮\n│a│ │a│\n╰─╯ ╰─╯");
}

}  // namespace
}  // namespace sealwick::tui

namespace sealwick::tui {
namespace {

TEST(ColorProfileTest, FromTheEnvironment) {
  // A non-empty first value wins over the second, whose two accepted words must match exactly,
  // including their case.
  const struct {
    std::string_view noColor, colorTerm;
    ColorProfile want;
  } cases[] = {
      {"", "truecolor", ColorProfile::TrueColor},
      {"", "24bit", ColorProfile::TrueColor},
      {"", "", ColorProfile::ANSI256},
      {"", "yes", ColorProfile::ANSI256},
      {"", "TRUECOLOR", ColorProfile::ANSI256},
      {"1", "truecolor", ColorProfile::NoColor},
      {"0", "", ColorProfile::NoColor},  // any non-empty value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColorProfileFor(c.noColor, c.colorTerm), c.want) << c.noColor << "/" << c.colorTerm;
  }
}

TEST(ColorProfileTest, Nearest256) {
  // The colour cube has levels 0, 95, 135, 175, 215 and 255, numbered 16 + 36r + 6g + b: 0x5F87AF
  // is levels 1, 2 and 3, so 16 + 36 + 12 + 3 = 67. Greys start at 232 with value 8 and rise by
  // 10. 0x888888 is 136, nearer to the cube's 135 than to the grey 138, and so gives 102.
  const std::pair<uint32_t, int> cases[] = {
      {0x000000, 16}, {0xFFFFFF, 231}, {0xFF0000, 196}, {0x00FF00, 46},  {0x0000FF, 21},
      {0x5F87AF, 67}, {0x808080, 244}, {0x888888, 102}, {0x767676, 243}, {0x2D5B8E, 24},
      {0x00CC66, 41}, {0xFF4444, 203}, {0x080808, 232}, {0xEEEEEE, 255},
  };
  for (const auto& [hex, want] : cases) {
    EXPECT_EQ(Nearest256(Rgb(hex)), want) << std::hex << hex;
  }
}

TEST(ColorProfileTest, AdaptsFrames) {
  // Mixes colour with bold in one sequence, two colours in one sequence, a style without colour,
  // and both spellings of the reset.
  const std::string styled =
      Style().Bold().Foreground(Rgb(0xFF0000)).Render("hot") + "\n" +
      Style().Foreground(Rgb(0x0000FF)).Background(Rgb(0xFFFFFF)).Render("x") + "\n" +
      Style().Reverse().Render("cursor") + "\n\x1b[0mplain \x1b[m";
  EXPECT_EQ(AdaptColors(styled, ColorProfile::TrueColor), styled);
  // Only the colour parameters are replaced, 38;2;255;0;0 by 38;5;196; the bold before them stays
  // in the same sequence.
  EXPECT_EQ(AdaptColors(styled, ColorProfile::ANSI256),
            "\x1b[1;38;5;196mhot\x1b[0m\n\x1b[38;5;21;48;5;231mx\x1b[0m\n\x1b[7mcursor\x1b[0m\n"
            "\x1b[0mplain \x1b[m");
  // No colour: bold and reverse stay, sequences that only set colours go,
  // resets and every character of text stay where they were.
  EXPECT_EQ(AdaptColors(styled, ColorProfile::NoColor),
            "\x1b[1mhot\x1b[0m\nx\x1b[0m\n\x1b[7mcursor\x1b[0m\n\x1b[0mplain \x1b[m");
  // Not SGR, or cut short: left alone.
  for (const std::string other : {"\x1b[2J\x1b[3;1H", "\x1b[38;2;1;2", "\x1b[38;2;1;2m", "\x1b"}) {
    EXPECT_EQ(AdaptColors(other, ColorProfile::NoColor), other);
  }
}

}  // namespace
}  // namespace sealwick::tui
