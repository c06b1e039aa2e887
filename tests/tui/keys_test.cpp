// SPDX-License-Identifier: Apache-2.0
#include "tui/keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sealwick::tui {
namespace {

// Feeds terminal bytes to the key decoder in chosen pieces and compares the messages that come
// out, turned into text by describe. A table drives the parameterised test: its Feed calls stand
// for reads and its optional Flush for the end of the wait for more bytes. The decoder keeps an
// unfinished sequence between calls, so every case starts with a fresh one. The remaining tests
// check when a sequence counts as open, when the decoder gives up on one, and that the place of a
// cut doesn't change the keys.
std::string describe(const Msg& m) {
  if (const auto* k = As<KeyMsg>(m)) return k->name;
  if (const auto* p = As<PasteMsg>(m)) return "paste:" + p->text;
  return "?";
}

// The expected keys cover all reads and the flush together, in order of arrival, so a case does
// not say which call produced which key.
struct DecodeCase {
  std::string name;
  std::vector<std::string> reads;  // one Feed each
  bool flush;                      // the wait for more ran out afterwards
  std::vector<std::string> keys;
};
// GoogleTest finds this through argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTest, Decodes) {
  const DecodeCase& c = GetParam();
  KeyDecoder d;
  std::vector<std::string> got;
  for (const std::string& r : c.reads) {
    for (const Msg& m : d.Feed(r)) got.push_back(describe(m));
  }
  // Pending is checked only after a flush, because a case such as IncompleteWaits ends with a
  // sequence still open on purpose.
  if (c.flush) {
    for (const Msg& m : d.Flush()) got.push_back(describe(m));
    EXPECT_FALSE(d.Pending());
  }
  EXPECT_EQ(got, c.keys);
}

// Some literals are broken in two because a hex escape takes in every hex digit after it: "\xa5b"
// would be read as one number. The Controls case gives its length of 8 and appends the zero byte
// separately, since a plain C string would end there.
const DecodeCase kDecodeCases[] = {
    // Control bytes and printable characters.
    {"Enter", {"\r"}, false, {"enter"}},
    {"Controls",
     {std::string("\x01\x03\x1a\x7f\t\x08\n\x1f", 8) + std::string(1, '\0')},
     false,
     {"ctrl+a", "ctrl+c", "ctrl+z", "backspace", "tab", "ctrl+h", "ctrl+j", "ctrl+_", "ctrl+@"}},
    {"Printable", {"q1 Q"}, false, {"q", "1", " ", "Q"}},
    {"Utf8", {"é日😀"}, false, {"é", "日", "😀"}},
    {"CombiningMarkIsItsOwnKey", {"e\u0301"}, false, {"e", "\u0301"}},
    // Sequences.
    {"Arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, false, {"up", "down", "right", "left"}},
    {"ApplicationModeArrows", {"\x1bOA\x1bOD\x1bOH\x1bOF"}, false, {"up", "left", "home", "end"}},
    {"HomeEndAndFriends",
     {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1b[2~\x1b[3~\x1b[5~\x1b[6~"},
     false,
     {"home", "end", "home", "end", "home", "end", "insert", "delete", "pgup", "pgdown"}},
    {"Modifiers",
     {"\x1b[1;5C\x1b[1;3D\x1b[1;2A\x1b[3;5~\x1b[1;8B\x1b[Z"},
     false,
     {"ctrl+right", "alt+left", "shift+up", "ctrl+delete", "ctrl+alt+shift+down", "shift+tab"}},
    {"FunctionKeys",
     {"\x1bOP\x1bOS\x1b[15~\x1b[17~\x1b[24~"},
     false,
     {"f1", "f4", "f5", "f6", "f12"}},
    {"Alt",
     {"\x1bq\x1b\x7f\x1b\xc3\xa9\x1b\x01"},
     false,
     {"alt+q", "alt+backspace", "alt+é", "alt+ctrl+a"}},
    // Sequences cut by the end of a read.
    {"SplitCsi", {"\x1b", "[", "A"}, false, {"up"}},
    {"SplitParameters", {"\x1b[1;", "5C"}, false, {"ctrl+right"}},
    {"SplitSs3", {"\x1bO", "B"}, false, {"down"}},
    {"SplitUtf8",
     {"a\xe6\x97",
      "\xa5"
      "b"},
     false,
     {"a", "日", "b"}},
    {"SplitAltUtf8", {"\x1b\xc3", "\xa9"}, false, {"alt+é"}},
    {"IncompleteWaits", {"x\x1b[1"}, false, {"x"}},
    // The wait for more ran out.
    {"LoneEsc", {"\x1b"}, true, {"esc"}},
    {"EscAfterText", {"ab\x1b"}, true, {"a", "b", "esc"}},
    {"EscThenBracket", {"\x1b["}, true, {"esc", "["}},
    {"EscThenO", {"\x1bO"}, true, {"esc", "O"}},
    {"TwoEscs", {"\x1b\x1b"}, true, {"esc", "esc"}},
    {"EscBeforeSequence", {"\x1b\x1b[A"}, false, {"esc", "up"}},
    {"CutUtf8Dropped", {"a\xe6\x97"}, true, {"a"}},
    // Bytes that are not UTF-8 or not keys.
    {"InvalidByte",
     {"a\xff"
      "b"},
     false,
     {"a", "b"}},
    {"BadContinuation", {"\xc3\x28"}, false, {"("}},
    {"Overlong", {"\xc0\xaf\xe0\x80\xaf"}, false, {}},
    {"Surrogate", {"\xed\xa0\x80"}, false, {}},
    {"AboveUnicode", {"\xf4\x90\x80\x80"}, false, {}},
    {"TruncatedThenAscii", {"\xe6\x97x"}, false, {"x"}},
    {"C1Control", {"\xc2\x85"}, false, {}},
    {"UnknownSequencesSwallowed", {"\x1b[<0;1;1M\x1b[I\x1b[?1;2c\x1b[99~\x1b[201~x"}, false, {"x"}},
    {"MalformedCsi", {"\x1b[\x01"}, false, {"esc", "[", "ctrl+a"}},
    // Bracketed paste.
    {"Paste", {"\x1b[200~hello\r\nworld\x1b[201~"}, false, {"paste:hello\r\nworld"}},
    {"PasteAcrossReads", {"\x1b[200~ab", "c\x1b[2", "01~d"}, false, {"paste:ab", "paste:c", "d"}},
    {"PasteCutUtf8", {"\x1b[200~\xe6\x97", "\xa5\x1b[201~"}, false, {"paste:日"}},
    {"PasteKeepsEscapes", {"\x1b[200~a\x1b[Ab\x1b[201~\x1b[A"}, false, {"paste:a\x1b[Ab", "up"}},
    {"PasteTailFlushed", {"\x1b[200~ab\x1b[20"}, true, {"paste:ab", "paste:\x1b[20"}},
};

// The generator turns each case's name into the test's suffix, so names must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, KeyDecoderTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return info.param.name; });

// Plain tests can share the fixture's name because the parameterised ones are registered under the
// All/ prefix.
TEST(KeyDecoderTest, PendingOnlyWhileASequenceIsOpen) {
  KeyDecoder d;
  EXPECT_FALSE(d.Pending());
  (void)d.Feed("\x1b");
  EXPECT_TRUE(d.Pending());
  (void)d.Feed("[");
  EXPECT_TRUE(d.Pending());
  (void)d.Feed("A");
  EXPECT_FALSE(d.Pending());
  (void)d.Feed("\xe6");
  // 0xE6 starts a three-byte character, so a cut character counts as open just as an escape
  // sequence does.
  EXPECT_TRUE(d.Pending());
}

TEST(KeyDecoderTest, OverlongSequenceIsNotWaitedForForever) {
  KeyDecoder d;
  std::vector<std::string> got;
  // No final byte ever comes. The decoder must give up by itself within the 100 digits, as Flush
  // is not called here.
  for (const Msg& m : d.Feed("\x1b[" + std::string(100, '1'))) got.push_back(describe(m));
  EXPECT_FALSE(d.Pending());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "esc");
}

// The same bytes give the same keys however the reads split them, also
// around the limit on a sequence's length: a sequence within it is one key
// (or swallowed when unknown), one past it is Esc and typed characters, at
// every split.
TEST(KeyDecoderTest, SameKeysForEverySplit) {
  // Two opening bytes, 62 digits and the final byte make 65 bytes, which is still one sequence;
  // with 63 digits it is 66 and falls apart into Esc and characters.
  const std::string inputs[] = {
      "\x1b[" + std::string(70, '3') + "~",   // past the limit, with a final byte
      "\x1b[" + std::string(62, '3') + "~x",  // the longest sequence: swallowed whole
      "\x1b[" + std::string(63, '3') + "~x",  // one past it
      "\x1b[1;5A\x1b[200~pa\x1bste\x1b[201~\x1bOA\xc3\xa9\x1b\x1b",
  };
  for (const std::string& in : inputs) {
    // Decodes the input as two reads cut after the given number of bytes, then flushes. A cut at
    // either end makes one of the reads empty, which must not matter either.
    auto decode = [&](size_t cut) {
      KeyDecoder d;
      std::vector<std::string> got;
      std::string paste;
      auto add = [&](const std::vector<Msg>& msgs) {
        for (const Msg& m : msgs) {
          // A cut inside a paste delivers it in several pieces. They are joined until another key
          // arrives or the input ends, so that only the text counts and not the number of pieces.
          if (const auto* p = As<PasteMsg>(m)) {
            paste += p->text;
            continue;
          }
          // The exchange empties the collected text while handing it over, so the next paste
          // starts anew.
          if (!paste.empty()) got.push_back("paste:" + std::exchange(paste, ""));
          got.push_back(describe(m));
        }
      };
      add(d.Feed(in.substr(0, cut)));
      add(d.Feed(in.substr(cut)));
      add(d.Flush());
      if (!paste.empty()) got.push_back("paste:" + paste);
      return got;
    };
    // Cutting at the very end puts all bytes into the first read; this is the result the other
    // cuts are held against.
    const std::vector<std::string> whole = decode(in.size());
    for (size_t cut = 0; cut < in.size(); ++cut) {
      ASSERT_EQ(decode(cut), whole) << "split after " << cut << " of " << in.size();
    }
  }
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b[" + std::string(62, '3') + "~x").size() == 1);  // only "x"
}

}  // namespace
}  // namespace sealwick::tui
