// SPDX-License-Identifier: Apache-2.0
// Width helpers for text shown in a terminal. Display width is counted in
// terminal cells per grapheme cluster (wide characters take two cells) and
// terminal escape sequences take none, so styled text wraps like plain text.
#pragma once

#include <string>
#include <string_view>

namespace sealwick::console {

// A usable terminal width from a reported one: 80 when unknown (<= 0), at
// least 40 otherwise.
int Width(int width);

// The width inside a frame: Width(width) - 8, but at least 40.
int Inset(int width);

// Cells taken by the widest line of s.
int DisplayWidth(std::string_view s);

// Word-wraps s so that no line is wider than limit cells (a limit below 1 is
// taken as 1). Lines break at spaces, whose run is dropped at the break, and
// after a hyphen inside a word; a word wider than the limit is cut between
// grapheme clusters. Existing line breaks stay; escape sequences are kept.
std::string Wrap(std::string_view s, int limit);

// Wraps text so that every line, indent included, fits Width(width), and puts
// indent in front of every line. An indent at least as wide as the width
// leaves one cell per line. Empty text gives an empty result.
std::string WrapIndent(std::string_view text, int width, std::string_view indent);

}  // namespace sealwick::console
