// SPDX-License-Identifier: Apache-2.0
// EscapeControls: what may reach a terminal from a file name or a server.
#include <gtest/gtest.h>

#include "text/strings.h"

namespace sealwick::text {
namespace {

TEST(EscapeControlsTest, Table) {
  struct Case {
    std::string in;
    std::string want;
    std::string wantKeepingLines = {};  // empty: same as want
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x84.txt",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x84.txt"},
      {"back\\slash", "back\\slash"},
      {"clear\x1b[2J", "clear\\x1b[2J"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
      {"a\tb\rc\nd", "a\\tb\\rc\\nd", "a\\tb\\rc\nd"},
      // C1 controls, CSI among them, encoded as UTF-8.
      {"csi\xc2\x9b"
       "31m next\xc2\x85line",
       "csi\\u009b31m next\\u0085line"},
      // The same bytes raw are not UTF-8; 8-bit terminals take 0x9b as CSI.
      {"raw\x9b"
       "31m \xff\xfe",
       "raw\\x9b31m \\xff\\xfe"},
      // A cut sequence and an encoded surrogate are bytes, not characters.
      {"cut\xe6\x97", "cut\\xe6\\x97"},
      {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},
      // Bidirectional embeddings, overrides and isolates: "report\u202efdp.exe"
      // would read as "reportexe.pdf". Their neighbours stay.
      {"report\xe2\x80\xae"
       "fdp.exe",
       "report\\u202efdp.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
    EXPECT_EQ(EscapeControls(c.in, true), c.wantKeepingLines.empty() ? c.want : c.wantKeepingLines)
        << c.in;
  }
}

// What a message quotes of a long outside text: its start, cut at a
// character, marked with an ellipsis.
TEST(ExcerptTest, CutsAtACharacter) {
  EXPECT_EQ(Excerpt("short", 8), "short");
  EXPECT_EQ(Excerpt("exactly8", 8), "exactly8");
  EXPECT_EQ(Excerpt("ninechars", 8), "ninechar\xe2\x80\xa6");
  EXPECT_EQ(Excerpt("abcdefg\xc3\xa9", 8), "abcdefg\xe2\x80\xa6");  // é not split
  EXPECT_EQ(Excerpt(std::string(1 << 20, 'a')).size(), 64u + 3);
}

}  // namespace
}  // namespace sealwick::text
