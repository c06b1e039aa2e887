// SPDX-License-Identifier: Apache-2.0
// Turns successive frames (the view's text, lines separated by "\n") into the
// bytes that update the screen. Only lines that differ from the frame on
// screen are rewritten, each in place (cursor moved to its row, the line, the
// rest of the row erased), so nothing flickers and an unchanged frame costs
// nothing. Below the frame the screen is erased after every change, which
// also clears anything another writer printed under it. A full repaint (the
// first frame, after a resize, or when asked because someone else may have
// written over the frame) rewrites every line the same way, still without
// clearing the whole screen first.
//
// Rows are addressed absolutely from the top, which is right on the alternate
// screen the loop uses. Lines beyond the screen's height are not drawn (the
// top of the frame matters most), and with autowrap off the terminal itself
// cuts lines wider than the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sealwick::tui {

class Renderer {
 public:
  // The bytes that change the screen from the last frame to this one; empty
  // when it shows this frame already.
  std::string Render(std::string_view frame);
  // The next Render rewrites every line.
  void Repaint() { repaint_ = true; }
  // The screen's height in rows (0: unknown, no limit); repaints.
  void SetHeight(int rows);

 private:
  std::vector<std::string> lines_;
  bool repaint_ = true;
  int height_ = 0;
};

}  // namespace sealwick::tui
