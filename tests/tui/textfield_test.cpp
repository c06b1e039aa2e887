// SPDX-License-Identifier: Apache-2.0
#include "tui/textfield.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tui/keys.h"

namespace sealwick::tui {
namespace {

// Drives a TextField through its messages and reads back its value, cursor position and drawn
// text. Three tables feed the parameterized tests for editing, the character limit and the visible
// window, and the single tests after them cover focus and the blink timer. The table tests start
// from a focused field whose SetValue leaves the cursor at the end, so a row's keys count from
// there. They drop the commands that Update returns; the blink tests run those commands themselves
// and hand the resulting ticks back to Update.
const std::string kCursorOn = "\x1b[7m";
const std::string kCursorOff = "\x1b[0m";
// The cell is a whole character, which may be two columns wide. A cursor past the last character
// is drawn on a space, hence cursor(" ") in many expected views.
std::string cursor(const std::string& cell) {
  return kCursorOn + cell + kCursorOff;
}

// Without Focus the field would ignore the keys a test sends. The blink timer that Focus returns
// is dropped, so no tick arrives and the cursor stays visible in the expected views.
TextField focused(FieldOptions options = {}) {
  TextField f(std::move(options));
  (void)f.Focus();
  return f;
}

// Each string is one key message, either a key name or a single character; text of several
// characters has to be split by the caller, since "xy" as one key inserts nothing.
void press(TextField& f, const std::vector<std::string>& keys) {
  for (const auto& k : keys) (void)f.Update(KeyMsg{k});
}

// Editing: a starting value (cursor at its end), keys, the result.
struct EditCase {
  std::string name;
  std::string start;
  std::vector<std::string> keys;
  std::string value;
  // Counted in characters, not bytes: "é 日" takes six bytes and ends at position 3.
  size_t position;
};
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class TextFieldEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(TextFieldEditTest, Edits) {
  const EditCase& c = GetParam();
  TextField f = focused();
  f.SetValue(c.start);
  press(f, c.keys);
  EXPECT_EQ(f.Value(), c.value);
  EXPECT_EQ(f.Position(), c.position);
}

// The word rows fix where a word ends. From the end of "foo bar  ", deleting backwards takes the
// two spaces and "bar" but keeps the space after "foo", leaving the cursor at 4. Forwards from 0,
// deletion takes "foo" and leaves " bar", and moving right stops at 3, before the space.
const EditCase kEditCases[] = {
    {"Typing", "", {"a", "b", "c"}, "abc", 3},
    {"TypingUtf8AndSpace", "", {"é", " ", "日"}, "é 日", 3},
    {"InsertInTheMiddle", "ac", {"left", "b"}, "abc", 2},
    {"Backspace", "abc", {"backspace"}, "ab", 2},
    {"BackspaceMidText", "abc", {"left", "backspace"}, "ac", 1},
    {"BackspaceAtStart", "abc", {"home", "backspace", "ctrl+h"}, "abc", 0},
    {"CtrlHIsBackspace", "abc", {"ctrl+h"}, "ab", 2},
    {"Delete", "abc", {"home", "delete"}, "bc", 0},
    {"DeleteAtEnd", "abc", {"delete", "ctrl+d"}, "abc", 3},
    {"LeftRightStopAtEnds", "ab", {"right", "left", "left", "left", "ctrl+b"}, "ab", 0},
    {"HomeEnd", "abc", {"ctrl+a", "right", "end"}, "abc", 3},
    {"KillToEnd", "abcd", {"left", "left", "ctrl+k"}, "ab", 2},
    {"KillToStart", "abcd", {"left", "ctrl+u"}, "d", 0},
    {"DeleteWordBefore", "foo bar", {"ctrl+w"}, "foo ", 4},
    {"DeleteWordBeforeOverSpaces", "foo bar  ", {"alt+backspace"}, "foo ", 4},
    {"DeleteWordAfter", "foo bar", {"home", "alt+d"}, " bar", 0},
    {"WordLeft", "foo bar", {"ctrl+left"}, "foo bar", 4},
    {"WordLeftTwice", "foo bar", {"alt+left", "alt+b"}, "foo bar", 0},
    {"WordRight", "foo bar", {"home", "ctrl+right"}, "foo bar", 3},
    {"BackspaceWideCharacter", "日本", {"backspace"}, "日", 1},
    // Keys that are not text leave the value alone.
    {"NamedKeysIgnored", "ab", {"enter", "tab", "esc", "up", "ctrl+c", "f1", "alt+q"}, "ab", 2},
    {"ControlCharactersNotInserted", "ab", {"\x07", "\x1b", "\x7f", "\xc2\x85", "\t"}, "ab", 2},
    {"InvalidUtf8NotInserted", "ab", {"\xff", "\xc3", "\xed\xa0\x80"}, "ab", 2},
    {"SeveralCharactersAreNotOneKey", "", {"xy"}, "", 0},
};

INSTANTIATE_TEST_SUITE_P(All, TextFieldEditTest, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return info.param.name; });

// The character limit, against typing, pastes and SetValue.
struct LimitCase {
  std::string name;
  // Zero means no limit, as the row with 1000 characters shows.
  int limit;
  std::string start;
  size_t leftMoves;    // cursor moved left before the input
  std::string typed;   // one key per character (empty: none)
  std::string pasted;  // one paste (empty: none)
  std::string value;
  size_t position;
};
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class TextFieldLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TextFieldLimitTest, HoldsTheLimit) {
  const LimitCase& c = GetParam();
  TextField f = focused({.charLimit = c.limit});
  f.SetValue(c.start);
  for (size_t i = 0; i < c.leftMoves; ++i) (void)f.Update(KeyMsg{"left"});
  // This splits by byte, so typed must be ASCII; rows with multi-byte characters use pasted
  // instead.
  for (char ch : c.typed) (void)f.Update(KeyMsg{std::string(1, ch)});
  if (!c.pasted.empty()) (void)f.Update(PasteMsg{c.pasted});
  EXPECT_EQ(f.Value(), c.value);
  EXPECT_EQ(f.Position(), c.position);
}

// In PasteCutToFit the cursor stands at 1 in "ab" and the limit of 5 leaves room for three
// characters, so "012" goes in and the cursor ends at 1 + 3 = 4. In PasteCleaned the escape byte
// is dropped but the harmless "[31m" after it stays as text, which gives eight characters.
const LimitCase kLimitCases[] = {
    {"TypingStopsAtLimit", 5, "", 0, "abcdefg", "", "abcde", 5},
    {"TypingAtLimitInTheMiddle", 3, "abc", 1, "x", "", "abc", 2},
    {"PasteCutToFit", 5, "ab", 1, "", "0123456789", "a012b", 4},
    {"PasteCleaned", 0, "", 0, "", "a\tb\r\nc\x1b[31md\xff\xc2\x85", "abc[31md", 8},
    {"LimitCountsCharacters", 3, "", 0, "", "日本語です", "日本語", 3},
    {"SetValueCut", 4, "abcdefgh", 0, "", "", "abcd", 4},
    {"NoLimit", 0, "", 0, "", std::string(1000, 'x'), std::string(1000, 'x'), 1000},
    {"PasteIntoFullField", 2, "ab", 0, "", "cd", "ab", 2},
};

INSTANTIATE_TEST_SUITE_P(All, TextFieldLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return info.param.name; });

// What the field shows: scrolling inside the visible width, the cursor, the
// placeholder.
struct ViewCase {
  std::string name;
  // Columns for the text and the cursor cell, without the prompt; zero turns scrolling off.
  int width;
  std::string start;
  std::vector<std::string> keys;
  std::string view;
};
void PrintTo(const ViewCase& c, std::ostream* os) {
  *os << c.name;
}

class TextFieldViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(TextFieldViewTest, Shows) {
  const ViewCase& c = GetParam();
  TextField f = focused({.prompt = "> ", .placeholder = "name@host", .width = c.width});
  f.SetValue(c.start);
  press(f, c.keys);
  EXPECT_EQ(f.View(), c.view);
}

// With width 5 and "abcdefgh", the window first shows "efgh" and the cursor cell. Three steps left
// put the cursor on "f" and the window stays; five put it on "d", which becomes the new first
// cell. Wide characters count double: "本語" and the cursor cell fill 2 + 2 + 1 columns.
const ViewCase kViewCases[] = {
    {"Fits", 10, "abc", {}, "> abc" + cursor(" ")},
    {"NoWidthNoScroll", 0, "abcdefgh", {}, "> abcdefgh" + cursor(" ")},
    {"ScrolledToTheEnd", 5, "abcdefgh", {}, "> efgh" + cursor(" ")},
    {"TypingScrolls", 5, "abcd", {"e"}, "> bcde" + cursor(" ")},
    {"HomeShowsTheStart", 5, "abcdefgh", {"home"}, "> " + cursor("a") + "bcde"},
    {"WindowStaysWhileCursorMovesInside",
     5,
     "abcdefgh",
     {"left", "left", "left"},
     "> e" + cursor("f") + "gh"},
    {"CursorPushesWindowRight",
     5,
     "abcdefgh",
     {"home", "right", "right", "right", "right", "right"},
     "> bcde" + cursor("f")},
    {"CursorPushesWindowLeft",
     5,
     "abcdefgh",
     {"left", "left", "left", "left", "left"},
     "> " + cursor("d") + "efgh"},
    {"DeletingRefillsFromTheLeft",
     5,
     "abcdefgh",
     {"backspace", "backspace", "backspace"},
     "> bcde" + cursor(" ")},
    {"WideCharactersTakeTwoCells", 5, "日本語", {}, "> 本語" + cursor(" ")},
    {"WideCharacterUnderCursor", 5, "日本語", {"home"}, "> " + cursor("日") + "本"},
    {"Placeholder", 20, "", {}, "> " + cursor("n") + "\x1b[38;2;128;128;128mame@host\x1b[0m"},
    {"PlaceholderCutToWidth", 4, "", {}, "> " + cursor("n") + "\x1b[38;2;128;128;128mame\x1b[0m"},
};

INSTANTIATE_TEST_SUITE_P(All, TextFieldViewTest, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return info.param.name; });

// SetValue works without focus; it is keys that are refused, with an empty command as the result.
TEST(TextFieldTest, UnfocusedFieldIgnoresKeysAndShowsNoCursor) {
  TextField f({.placeholder = "hint"});
  EXPECT_FALSE(f.Update(KeyMsg{"a"}));
  EXPECT_EQ(f.Value(), "");
  EXPECT_EQ(f.View(), "> \x1b[38;2;128;128;128mhint\x1b[0m");
  f.SetValue("ab");
  EXPECT_EQ(f.View(), "> ab");
}

TEST(TextFieldTest, CursorBlinksOnItsOwnTicksOnly) {
  TextField f;
  f.SetValue("ab");
  Cmd first = f.Focus();
  ASSERT_EQ(first.kind(), Cmd::Kind::kTimer);
  EXPECT_EQ(first.Delay(), TextField::kBlinkInterval);
  const std::string on = f.View();
  EXPECT_EQ(on, "> ab" + cursor(" "));

  // Running the command yields the tick. The hidden cursor still leaves a plain space, so the line
  // keeps its width.
  Cmd second = f.Update(first.Run());
  ASSERT_EQ(second.kind(), Cmd::Kind::kTimer);
  EXPECT_EQ(f.View(), "> ab ");
  // The same tick again is stale: no change, no new timer.
  EXPECT_FALSE(f.Update(first.Run()));
  EXPECT_EQ(f.View(), "> ab ");
  // Another field's tick is not ours.
  TextField other;
  // This tick has the same message type as the field's own, so the type alone cannot tell them
  // apart.
  Cmd foreign = other.Focus();
  EXPECT_FALSE(f.Update(foreign.Run()));

  (void)f.Update(second.Run());
  // The pending tick still counts after the stale and foreign ones, so those did not break the
  // chain.
  EXPECT_EQ(f.View(), on);
}

TEST(TextFieldTest, KeyShowsTheCursorAndRestartsTheBlink) {
  TextField f;
  Cmd tick = f.Focus();
  Cmd next = f.Update(tick.Run());  // cursor hidden now
  EXPECT_EQ(f.View(),
            "> "
            " ");
  // A key while the cursor is hidden must show it at once and start a new chain. If the old chain
  // stayed valid too, two timers would toggle the same cursor.
  Cmd afterKey = f.Update(KeyMsg{"a"});
  ASSERT_EQ(afterKey.kind(), Cmd::Kind::kTimer);
  EXPECT_EQ(f.View(), "> a" + cursor(" "));
  // The chain from before the key is stale.
  EXPECT_FALSE(f.Update(next.Run()));
  EXPECT_EQ(f.View(), "> a" + cursor(" "));
  EXPECT_TRUE(f.Update(afterKey.Run()));
}

TEST(TextFieldTest, BlurEndsTheBlink) {
  TextField f;
  Cmd tick = f.Focus();
  f.Blur();
  // A tick may already be under way when focus goes; it must not start another timer.
  EXPECT_FALSE(f.Update(tick.Run()));
  EXPECT_FALSE(f.Focused());
}

}  // namespace
}  // namespace sealwick::tui
