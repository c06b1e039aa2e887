// SPDX-License-Identifier: Apache-2.0
// The line-diffing renderer.
#include "tui/render.h"

#include <algorithm>

namespace sealwick::tui {

namespace {

// Terminal rows count from 1 and frame lines from 0, so row 0 becomes "\x1b[1;1H".
std::string moveTo(size_t row) {
  return "\x1b[" + std::to_string(row + 1) + ";1H";
}

constexpr std::string_view kEraseLine = "\x1b[K";
constexpr std::string_view kEraseBelow = "\x1b[J";

}  // namespace

void Renderer::SetHeight(int rows) {
  height_ = std::max(rows, 0);
  repaint_ = true;
}

std::string Renderer::Render(std::string_view frame) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = frame.find('\n', start);
    lines.emplace_back(frame.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Cut before comparing, so that lines_ records just the rows that were drawn.
  if (height_ > 0 && lines.size() > static_cast<size_t>(height_)) lines.resize(height_);

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!repaint_ && i < lines_.size() && lines_[i] == lines[i]) continue;
    out += moveTo(i);
    out += lines[i];
    out += kEraseLine;
  }
  const bool shrank = lines.size() < lines_.size();
  // A frame that fills the screen has no row below it: with 24 lines on 24 rows, a move to row 25
  // would stop at row 24 and the erase would blank the last line. shrank matters when lines vanish
  // from the end and no remaining line differs, which leaves out empty.
  if ((!out.empty() || shrank || repaint_) &&
      (height_ == 0 || lines.size() < static_cast<size_t>(height_))) {
    // Leaves the cursor under the frame, where stray output does least harm.
    out += moveTo(lines.size());
    out += kEraseBelow;
  }
  repaint_ = false;
  lines_ = std::move(lines);
  return out;
}

}  // namespace sealwick::tui
