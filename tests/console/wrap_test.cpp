// SPDX-License-Identifier: Apache-2.0
#include "console/wrap.h"

#include <gtest/gtest.h>

#include <string>

namespace sealwick::console {
namespace {

TEST(WidthTest, UsableAndInsetWidths) {
  struct {
    int in, width, inset;
  } cases[] = {{0, 80, 72},  {-5, 80, 72}, {1, 40, 40},  {39, 40, 40},   {40, 40, 40},
               {45, 45, 40}, {48, 48, 40}, {49, 49, 41}, {120, 120, 112}};
  for (auto c : cases) {
    EXPECT_EQ(Width(c.in), c.width) << c.in;
    EXPECT_EQ(Inset(c.in), c.inset) << c.in;
  }
}

TEST(DisplayWidthTest, CountsCellsNotBytes) {
  EXPECT_EQ(DisplayWidth(""), 0);
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("\xe6\x97\xa5\xe6\x9c\xac"), 4);  // two wide characters
  EXPECT_EQ(DisplayWidth("e\xcc\x81"), 1);                 // e + combining acute
  EXPECT_EQ(DisplayWidth("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"), 2);  // ZWJ sequence
  EXPECT_EQ(DisplayWidth("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"), 2);              // flag
  EXPECT_EQ(DisplayWidth("\x1b[1;38;2;10;20;30mok\x1b[0m"), 2);
  EXPECT_EQ(DisplayWidth("\x1b]8;;https://a.example\x07link\x1b]8;;\x1b\\"), 4);
  EXPECT_EQ(DisplayWidth("ab\nabcd\nc"), 4);
}

struct WrapCase {
  std::string name;
  std::string in;
  int limit;
  std::string want;
};

const WrapCase kWrapCases[] = {
    {"Fits", "hello world", 11, "hello world"},
    {"AtSpace", "hello world", 5, "hello\nworld"},
    {"SeveralWordsPerLine", "a b c d e", 3, "a b\nc d\ne"},
    {"SpacesInsideLineKept", "a  b", 10, "a  b"},
    {"TrailingSpacesDropped", "ab   ", 10, "ab"},
    {"SpaceRunAtBreakDropped", "ab    cd", 3, "ab\ncd"},
    {"IndentationKept", "  ab cd", 5, "  ab\ncd"},
    {"AfterInnerHyphen", "well-known fact", 6, "well-\nknown\nfact"},
    {"HyphenatedFitsWhole", "well-known", 10, "well-known"},
    {"LeadingHyphensNoBreak", "--flag", 3, "--f\nlag"},
    {"TrailingHyphenNoBreak", "end-", 3, "end\n-"},
    {"LongWordCut", "abcdefghij", 4, "abcd\nefgh\nij"},
    {"LongWordStartsOnNewLine", "ab abcdefgh", 4, "ab\nabcd\nefgh"},
    {"LongWordThenMore", "abcdef gh", 4, "abcd\nef\ngh"},
    {"LineBreaksKept", "a\n\nb\n", 10, "a\n\nb\n"},
    {"WideCharacters", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xa6", 5,
     "\xe6\x97\xa5\xe6\x9c\xac\n\xe8\xaa\x9e\xe3\x81\xa6"},
    {"WideCharacterWiderThanLimit", "\xe6\x97\xa5\xe6\x9c\xac", 1, "\xe6\x97\xa5\n\xe6\x9c\xac"},
    {"ClustersStayWhole",
     "e\xcc\x81"
     "e\xcc\x81"
     "e\xcc\x81",
     2,
     "e\xcc\x81"
     "e\xcc\x81\ne\xcc\x81"},
    {"EmojiSequenceStaysWhole", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9x", 2,
     "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\nx"},
    {"EscapesTakeNoCells", "\x1b[1mbold\x1b[0m text", 4, "\x1b[1mbold\x1b[0m\ntext"},
    {"EscapeOnlyWordNeverBreaks", "abcd \x1b[0m", 4, "abcd\x1b[0m"},
    // Kept on the line without its space, the mark would join the "d"
    // (an accent moving onto it, a variation selector widening it).
    {"CombiningMarkAfterSpaceNotJoined", "abcd \xcc\x81", 4, "abcd\n\xcc\x81"},
    {"VariationSelectorAfterSpaceNotJoined", "abc \xef\xb8\x8f", 3, "abc\n\xef\xb8\x8f"},
    {"EscapeInsideCutWord", "ab\x1b[31mcdef", 3, "ab\x1b[31mc\ndef"},
    {"Hyperlink", "\x1b]8;;https://a.example\x07link\x1b]8;;\x07 more", 4,
     "\x1b]8;;https://a.example\x07link\x1b]8;;\x07\nmore"},
    {"InvalidUtf8", "\xff\xfe ab", 2, "\xff\xfe\nab"},
    {"LimitBelowOne", "ab", 0, "a\nb"},
};

class WrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTest, Wraps) {
  EXPECT_EQ(Wrap(GetParam().in, GetParam().limit), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, WrapTest, ::testing::ValuesIn(kWrapCases),
                         [](const auto& info) { return info.param.name; });

std::string withoutBlanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

// At every limit: no line wider than the limit unless it is one cluster, and
// nothing but blanks is lost or added.
TEST(WrapTest, KeepsContentAndLimitAtEveryWidth) {
  const std::string texts[] = {
      "The quick brown fox jumps over the lazy dog; well-known and self-evident.",
      "\x1b[1mSealwick\x1b[0m signs \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e files in-place "
      "with e\xcc\x81\xcc\x81 marks and \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 people",
      "did:web:very-long-domain-name.sealwick.example#key-with-many-hyphens-in-it",
      "  indented\n\n   paragraph -- with --dashes- and-hyphens-",
  };
  for (const std::string& text : texts) {
    for (int limit = 1; limit <= 40; ++limit) {
      const std::string out = Wrap(text, limit);
      EXPECT_EQ(withoutBlanks(out), withoutBlanks(text)) << limit;
      size_t start = 0;
      while (start <= out.size()) {
        size_t nl = out.find('\n', start);
        std::string line = out.substr(start, nl == std::string::npos ? nl : nl - start);
        if (DisplayWidth(line) > limit) {
          EXPECT_EQ(DisplayWidth(line), 2) << limit << ": " << line;
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
  }
}

TEST(WrapIndentTest, IndentsEveryLine) {
  EXPECT_EQ(WrapIndent("", 80, "  "), "");
  EXPECT_EQ(WrapIndent("a\n\nb", 80, "> "), "> a\n> \n> b");
  // Width 10 counts as 40: 36 cells remain after a four-space indent.
  EXPECT_EQ(WrapIndent("hello world", 10, "    "), "    hello world");
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  EXPECT_EQ(WrapIndent(words, 40, "  "),
            "  alpha beta gamma delta epsilon zeta\n"
            "  eta theta iota kappa");
}

TEST(WrapIndentTest, IndentWiderThanWidthStillWraps) {
  const std::string indent(50, ' ');
  EXPECT_EQ(WrapIndent("ab c", 40, indent), indent + "a\n" + indent + "b\n" + indent + "c");
}

}  // namespace
}  // namespace sealwick::console
