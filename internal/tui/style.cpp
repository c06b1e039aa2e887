// SPDX-License-Identifier: Apache-2.0
// Rendering of styled blocks. Each line is coloured on its own and ends with
// a reset, so a block never leaks its colours into the next line or into the
// renderer's line clearing; a reset inside the text (a nested style ending)
// is followed by this style's attributes again, so the outer colour resumes.
#include "tui/style.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "console/wrap.h"

namespace sealwick::tui {

namespace {

// paint searches for exactly these bytes, so a nested style has to end with this spelling for the
// outer one to resume.
constexpr std::string_view kReset = "\x1b[0m";

// Gives one more line than there are line breaks: "" is one empty line, and "a\n" is "a" and an
// empty line. The result is therefore not empty, which keeps Render's block at one row or more.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

int widest(const std::vector<std::string>& lines) {
  int w = 0;
  for (const auto& l : lines) w = std::max(w, console::DisplayWidth(l));
  return w;
}

// A negative n counts as 0; cast to size_t unclamped, it would ask for an enormous string. padTo
// relies on this for lines already wide enough.
std::string spaces(int n) {
  return std::string(static_cast<size_t>(std::max(n, 0)), ' ');
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Counts display columns, not bytes, since a multi-byte character such as "│" would otherwise get
// too little padding.
void padTo(std::string& line, int width) {
  line += spaces(width - console::DisplayWidth(line));
}

// base is 38 for the foreground or 48 for the background: 38 with {255, 0, 10} gives
// "38;2;255;0;10".
std::string colourCodes(int base, Color c) {
  return std::to_string(base) + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
         std::to_string(c.b);
}

// line with sgr in force throughout, nested resets included.
std::string paint(std::string_view line, const std::string& sgr) {
  // Without attributes the line stays untouched and gets no closing reset.
  if (sgr.empty()) return std::string(line);
  std::string out = sgr;
  size_t start = 0;
  for (;;) {
    size_t at = line.find(kReset, start);
    if (at == std::string_view::npos) break;
    // Copies up to and including the nested reset, then switches sgr on again. With bold, "a",
    // reset, "b" becomes bold, "a", reset, bold, "b", reset.
    out.append(line.substr(start, at + kReset.size() - start));
    out += sgr;
    start = at + kReset.size();
  }
  out.append(line.substr(start));
  out += kReset;
  return out;
}

}  // namespace

// Like the other setters, this changes a copy and leaves the original alone, so one base style can
// serve several variants.
Style Style::Bold() const {
  Style s = *this;
  s.bold_ = true;
  return s;
}

Style Style::Reverse() const {
  Style s = *this;
  s.reverse_ = true;
  return s;
}

Style Style::Foreground(Color c) const {
  Style s = *this;
  s.fg_ = c;
  return s;
}

Style Style::Background(Color c) const {
  Style s = *this;
  s.bg_ = c;
  return s;
}

Style Style::Padding(int vertical, int horizontal) const {
  Style s = *this;
  vertical = std::max(vertical, 0);
  horizontal = std::max(horizontal, 0);
  s.padding_ = {vertical, horizontal, vertical, horizontal};
  return s;
}

Style Style::Margin(Sides m) const {
  Style s = *this;
  s.margin_ = {std::max(m.top, 0), std::max(m.right, 0), std::max(m.bottom, 0),
               std::max(m.left, 0)};
  return s;
}

Style Style::Border() const {
  Style s = *this;
  s.border_ = true;
  // Forgets the colour of an earlier Border(c), so the last of the two calls decides.
  s.borderColor_.reset();
  return s;
}

Style Style::Border(Color c) const {
  Style s = *this;
  s.border_ = true;
  s.borderColor_ = c;
  return s;
}

std::string Style::sgr() const {
  std::string codes;
  auto add = [&](const std::string& c) {
    if (!codes.empty()) codes += ';';
    codes += c;
  };
  if (bold_) add("1");
  if (reverse_) add("7");
  if (fg_) add(colourCodes(38, *fg_));
  if (bg_) add(colourCodes(48, *bg_));
  // An empty list must not reach the line below: "\x1b[m" is itself a reset, and paint would no
  // longer see that there is nothing to apply.
  if (codes.empty()) return "";
  return "\x1b[" + codes + "m";
}

std::string Style::Render(std::string_view text) const {
  std::vector<std::string> lines = splitLines(text);
  const int contentWidth = widest(lines);
  // All lines get the same width before painting, so that a background or reverse video fills a
  // full rectangle and the right border lines up.
  for (auto& l : lines) padTo(l, contentWidth);

  const int innerWidth = contentWidth + padding_.left + padding_.right;
  std::vector<std::string> block;
  for (int i = 0; i < padding_.top; ++i) block.push_back(spaces(innerWidth));
  for (auto& l : lines) block.push_back(spaces(padding_.left) + l + spaces(padding_.right));
  for (int i = 0; i < padding_.bottom; ++i) block.push_back(spaces(innerWidth));

  const std::string attrs = sgr();
  // Painted before border and margin are added, so the attributes cover text and padding only; the
  // border has its own colour and the margin stays plain.
  for (auto& l : block) l = paint(l, attrs);

  if (border_) {
    const std::string edge =
        borderColor_ ? "\x1b[" + colourCodes(38, *borderColor_) + "m" : std::string();
    auto ink = [&](const std::string& s) { return paint(s, edge); };
    const std::string side = ink("│");
    for (auto& l : block) l = side + l + side;
    block.insert(block.begin(), ink("╭" + repeat("─", innerWidth) + "╮"));
    block.push_back(ink("╰" + repeat("─", innerWidth) + "╯"));
  }

  // The border adds one column on each side. Content of 5 with horizontal padding 2 has an inner
  // width of 9; a border makes it 11, and margins of 1 left and right make it 13.
  const int blockWidth = innerWidth + (border_ ? 2 : 0) + margin_.left + margin_.right;
  for (auto& l : block) l = spaces(margin_.left) + l + spaces(margin_.right);
  std::vector<std::string> out;
  for (int i = 0; i < margin_.top; ++i) out.push_back(spaces(blockWidth));
  out.insert(out.end(), block.begin(), block.end());
  for (int i = 0; i < margin_.bottom; ++i) out.push_back(spaces(blockWidth));
  return joinLines(out);
}

std::string JoinVertical(std::initializer_list<std::string_view> blocks) {
  std::vector<std::string> lines;
  for (std::string_view b : blocks) {
    auto ls = splitLines(b);
    lines.insert(lines.end(), ls.begin(), ls.end());
  }
  const int w = widest(lines);
  // Pads to the widest line of all blocks together, with unstyled spaces, so the result is again a
  // rectangle that can be joined further.
  for (auto& l : lines) padTo(l, w);
  return joinLines(lines);
}

std::string JoinHorizontal(std::initializer_list<std::string_view> blocks) {
  std::vector<std::vector<std::string>> columns;
  std::vector<int> widths;
  size_t height = 0;
  for (std::string_view b : blocks) {
    columns.push_back(splitLines(b));
    widths.push_back(widest(columns.back()));
    height = std::max(height, columns.back().size());
  }
  std::vector<std::string> rows(height);
  for (size_t c = 0; c < columns.size(); ++c) {
    for (size_t r = 0; r < height; ++r) {
      // A block with too few rows goes on with blank cells of its own width, so later columns stay
      // aligned: "a\nb" beside "xyz" gives "axyz" and "b" followed by three spaces.
      std::string cell = r < columns[c].size() ? columns[c][r] : std::string();
      padTo(cell, widths[c]);
      rows[r] += cell;
    }
  }
  return joinLines(rows);
}

ColorProfile ColorProfileFor(std::string_view noColor, std::string_view colorTerm) {
  // Any non-empty noColor wins over colorTerm. The two names below are matched exactly; everything
  // else gets 256 colours.
  if (!noColor.empty()) return ColorProfile::NoColor;
  if (colorTerm == "truecolor" || colorTerm == "24bit") return ColorProfile::TrueColor;
  return ColorProfile::ANSI256;
}

int Nearest256(Color c) {
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  auto nearestLevel = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      // The strict comparison keeps the lower level on a tie: 115 is 20 away from both 95 and 135
      // and takes 95.
      if (std::abs(kLevels[i] - v) < std::abs(kLevels[best] - v)) best = i;
    }
    return best;
  };
  auto distance = [&](int r, int g, int b) {
    return (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
  };
  const int ri = nearestLevel(c.r), gi = nearestLevel(c.g), bi = nearestLevel(c.b);
  // The 6x6x6 cube starts at index 16, with red weighing 36 and green 6: {255, 135, 0} has levels
  // 5, 2 and 0, so 16 + 180 + 12 = 208.
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int cubeDistance = distance(kLevels[ri], kLevels[gi], kLevels[bi]);
  // Grey ramp 232..255: 8, 18, ..., 238.
  const int mean = (c.r + c.g + c.b) / 3;
  // Adding 5 rounds to the nearest step: a mean of 128 gives 125 / 10 = 12, which is grey 128. The
  // clamp keeps means near 0 and 255 on the ramp.
  const int step = std::clamp((mean - 8 + 5) / 10, 0, 23);
  const int grey = 8 + 10 * step;
  // Grey is used only when strictly closer. {128, 128, 128} is 147 from the cube's 135s and 0 from
  // grey 128, so it becomes 244.
  return distance(grey, grey, grey) < cubeDistance ? 232 + step : cube;
}

namespace {

// The parameters of one SGR sequence with their 24-bit colours adapted.
std::string adaptParams(std::string_view params, ColorProfile profile) {
  std::vector<std::string> in;
  for (size_t start = 0;;) {
    const size_t semi = params.find(';', start);
    in.emplace_back(params.substr(start, semi == std::string_view::npos ? semi : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  std::string out;
  auto add = [&](const std::string& p) {
    if (!out.empty()) out += ';';
    out += p;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    // All three channels must be present; a truncated colour and the "38;5;n" form are copied as
    // they are.
    const bool colour = (in[i] == "38" || in[i] == "48") && i + 4 < in.size() && in[i + 1] == "2";
    if (!colour) {
      add(in[i]);
      continue;
    }
    auto channel = [&](size_t k) { return static_cast<uint8_t>(std::atoi(in[k].c_str())); };
    const Color c{channel(i + 2), channel(i + 3), channel(i + 4)};
    // With ANSI256, "1;38;2;255;0;0" becomes "1;38;5;196"; with NoColor nothing is added here and
    // just "1" remains.
    if (profile == ColorProfile::ANSI256) add(in[i] + ";5;" + std::to_string(Nearest256(c)));
    // Skips the mode and the three channels; the loop's own increment passes the 38 or 48.
    i += 4;
  }
  return out;
}

}  // namespace

std::string AdaptColors(std::string_view frame, ColorProfile profile) {
  if (profile == ColorProfile::TrueColor) return std::string(frame);
  std::string out;
  out.reserve(frame.size());
  for (size_t i = 0; i < frame.size();) {
    if (frame.compare(i, 2, "\x1b[") == 0) {
      size_t end = i + 2;
      while (end < frame.size() && ((frame[end] >= '0' && frame[end] <= '9') || frame[end] == ';'))
        ++end;
      // Only complete sequences ending in "m" are adapted. Others, such as cursor moves or one cut
      // off by the end of the frame, are copied byte by byte below.
      if (end < frame.size() && frame[end] == 'm') {
        const std::string_view params = frame.substr(i + 2, end - i - 2);
        const std::string adapted = adaptParams(params, profile);
        // A reset is kept as it is; a sequence that only set colours goes.
        if (params.empty() || !adapted.empty()) out += "\x1b[" + adapted + "m";
        i = end + 1;
        continue;
      }
    }
    out += frame[i++];
  }
  return out;
}

}  // namespace sealwick::tui
