// SPDX-License-Identifier: Apache-2.0
#include "tui/render.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace sealwick::tui {
namespace {

// Compares the exact bytes the renderer emits for a frame, given what it drew before. The renderer
// remembers its last frame and height, so the calls have a fixed order: set the height, draw the
// earlier frame if there is one, ask for a repaint if wanted, then render the frame under test.
struct RenderCase {
  std::string name;
  int height;
  std::optional<std::string> before;  // the frame on screen, if any
  bool repaint;                       // a full repaint was asked for since
  std::string frame;
  std::string bytes;
};
void PrintTo(const RenderCase& c, std::ostream* os) {
  *os << c.name;
}

class RendererTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RendererTest, WritesOnlyWhatChanged) {
  const RenderCase& c = GetParam();
  Renderer r;
  r.SetHeight(c.height);
  // The output is dropped; this call only gives the renderer a frame to compare with.
  if (c.before) (void)r.Render(*c.before);
  if (c.repaint) r.Repaint();
  EXPECT_EQ(r.Render(c.frame), c.bytes);
}

// \x1b[2;1H moves to row 2, \x1b[K clears the rest of the line and \x1b[J everything below.
// OneLineChanged so rewrites row 2 and then clears from row 4, just past its three lines. With
// three lines on a screen of two there is no row left below, and the closing clear is missing.
const RenderCase kRenderCases[] = {
    {"FirstFrame", 24, std::nullopt, false, "a\nb",
     "\x1b[1;1Ha\x1b[K\x1b[2;1Hb\x1b[K\x1b[3;1H\x1b[J"},
    {"Unchanged", 24, "a\nb", false, "a\nb", ""},
    {"OneLineChanged", 24, "a\nb\nc", false, "a\nX\nc", "\x1b[2;1HX\x1b[K\x1b[4;1H\x1b[J"},
    {"TwoLinesChanged", 24, "a\nb\nc", false, "A\nb\nC",
     "\x1b[1;1HA\x1b[K\x1b[3;1HC\x1b[K\x1b[4;1H\x1b[J"},
    {"Shorter", 24, "a\nb\nc", false, "a", "\x1b[2;1H\x1b[J"},
    {"ShorterAndChanged", 24, "a\nb\nc", false, "X\nb", "\x1b[1;1HX\x1b[K\x1b[3;1H\x1b[J"},
    {"Longer", 24, "a", false, "a\nb", "\x1b[2;1Hb\x1b[K\x1b[3;1H\x1b[J"},
    {"LineEmptied", 24, "a\nb", false, "a\n", "\x1b[2;1H\x1b[K\x1b[3;1H\x1b[J"},
    {"RepaintRewritesEverything", 24, "a\nb", true, "a\nb",
     "\x1b[1;1Ha\x1b[K\x1b[2;1Hb\x1b[K\x1b[3;1H\x1b[J"},
    {"StyledLineComparedAsBytes", 24, "\x1b[1mx\x1b[0m", false, "x",
     "\x1b[1;1Hx\x1b[K\x1b[2;1H\x1b[J"},
    {"TallerThanScreenKeepsTheTop", 2, std::nullopt, false, "a\nb\nc",
     "\x1b[1;1Ha\x1b[K\x1b[2;1Hb\x1b[K"},
    {"ChangeBelowTheScreenIsNotDrawn", 2, "a\nb\nc", false, "a\nb\nX", ""},
    {"UnknownHeightHasNoLimit", 0, std::nullopt, false, "a\nb\nc",
     "\x1b[1;1Ha\x1b[K\x1b[2;1Hb\x1b[K\x1b[3;1Hc\x1b[K\x1b[4;1H\x1b[J"},
};

INSTANTIATE_TEST_SUITE_P(All, RendererTest, ::testing::ValuesIn(kRenderCases),
                         [](const auto& info) { return info.param.name; });

TEST(RendererTest, ResizeRepaintsInFull) {
  Renderer r;
  r.SetHeight(24);
  (void)r.Render("a\nb");
  r.SetHeight(10);
  EXPECT_EQ(r.Render("a\nb"), "\x1b[1;1Ha\x1b[K\x1b[2;1Hb\x1b[K\x1b[3;1H\x1b[J");
  // One full repaint settles the change of height, and the same frame then costs nothing.
  EXPECT_EQ(r.Render("a\nb"), "");
}

}  // namespace
}  // namespace sealwick::tui
