// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.h"

namespace sealwick::json {
namespace {

// Checks the JSON writer byte for byte: escaping under four styles, object and list layout,
// canonical form and number text. String cases go through quoted(), which appends to an empty
// string, so its result includes the surrounding quotes. Layout tests drive a Writer bound to a
// local string and compare that string only after the last EndObject. Canonical tests build or
// parse a Value and look at CanonicalValue, which gives text directly, and at Canonical, whose
// result can hold an error and so is tested before it is dereferenced.
std::string quoted(std::string_view s, const Style& style) {
  std::string out;
  AppendString(out, s, style);
  return out;
}

// Expected texts leave out the outer quotes, which EachStyle adds. The input is a std::string, not
// a C string, so that a case can contain a NUL byte.
struct EscapeCase {
  const char* name;
  std::string in;
  std::string canonical;  // kCanonical
  std::string compact;    // kCompactHTML (and kIndentedHTML)
  std::string indented;   // kIndented
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, EachStyle) {
  const auto& c = GetParam();
  EXPECT_EQ(quoted(c.in, kCanonical), "\"" + c.canonical + "\"") << c.name;
  EXPECT_EQ(quoted(c.in, kCompactHTML), "\"" + c.compact + "\"") << c.name;
  EXPECT_EQ(quoted(c.in, kIndentedHTML), "\"" + c.compact + "\"") << c.name;
  EXPECT_EQ(quoted(c.in, kIndented), "\"" + c.indented + "\"") << c.name;
}

// UTF-8 form of U+FFFD. Canonical output carries these raw bytes where the other styles write the
// six-character escape. Being a std::string, it can be joined to literals with + in the table.
const std::string kFFFD = "\xEF\xBF\xBD";

// Two literals need care. The control-character input passes its length, 4, because a C string
// would end at its leading NUL. The line-separator input is split before the b, since a hex escape
// takes in as many hex digits as follow and would swallow it. Malformed UTF-8 costs one
// replacement per byte, not per sequence: the cut-off pair E2 82 gives two, and F4 90 80 80, past
// the last code point, gives four.
INSTANTIATE_TEST_SUITE_P(
    All, EscapeTest,
    ::testing::Values(
        EscapeCase{"plain", "abc", "abc", "abc", "abc"}, EscapeCase{"empty", "", "", "", ""},
        EscapeCase{"quote and backslash", "a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
        EscapeCase{"short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t", "\\b\\f\\n\\r\\t",
                   "\\b\\f\\n\\r\\t"},
        EscapeCase{"other controls", std::string("\x00\x01\x1f\x0b", 4),
                   "\\u0000\\u0001\\u001f\\u000b", "\\u0000\\u0001\\u001f\\u000b",
                   "\\u0000\\u0001\\u001f\\u000b"},
        EscapeCase{"html", "x<y>&z", "x<y>&z", "x\\u003cy\\u003e\\u0026z", "x<y>&z"},
        EscapeCase{"slash and DEL stay", "/\x7f", "/\x7f", "/\x7f", "/\x7f"},
        EscapeCase{"line separators",
                   "a\xE2\x80\xA8"
                   "b\xE2\x80\xA9",
                   "a\\u2028b\\u2029", "a\\u2028b\\u2029", "a\\u2028b\\u2029"},
        EscapeCase{"neighbours of U+2028 stay", "\xE2\x80\xA7\xE2\x80\xAA",
                   "\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA",
                   "\xE2\x80\xA7\xE2\x80\xAA"},
        EscapeCase{"non-ASCII stays", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
                   "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
                   "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        EscapeCase{"lone continuation byte", "a\x80z", "a" + kFFFD + "z", "a\\ufffdz", "a\\ufffdz"},
        EscapeCase{"one replacement per bad byte", "\xE2\x82", kFFFD + kFFFD, "\\ufffd\\ufffd",
                   "\\ufffd\\ufffd"},
        EscapeCase{"overlong", "\xC0\xAF", kFFFD + kFFFD, "\\ufffd\\ufffd", "\\ufffd\\ufffd"},
        EscapeCase{"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD, "\\ufffd\\ufffd\\ufffd",
                   "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"beyond U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD,
                   "\\ufffd\\ufffd\\ufffd\\ufffd", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"truncated at end", "ok\xF0\x9F\x98", "ok" + kFFFD + kFFFD + kFFFD,
                   "ok\\ufffd\\ufffd\\ufffd", "ok\\ufffd\\ufffd\\ufffd"},
        // Escapes placed across the eight-byte steps of the fast path.
        EscapeCase{"escape in second chunk", "0123456789<\n", "0123456789<\\n",
                   "0123456789\\u003c\\n", "0123456789<\\n"},
        EscapeCase{"escape as ninth byte", "abcdefgh\"", "abcdefgh\\\"", "abcdefgh\\\"",
                   "abcdefgh\\\""}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in a parameter name, so "beyond
      // U+10FFFF" becomes "beyond_U_10FFFF". Names must still differ after this, or registration
      // fails.
      std::string n = info.param.name;
      for (char& c : n) {
        // isalnum is undefined for negative values other than EOF, which a plain char can hold;
        // hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return n;
    });

// Every single byte value, alone and at each position of a chunk, against a
// byte-at-a-time reference; catches holes in the eight-byte test.
TEST(EscapeTest, EveryByteAtEveryOffset) {
  auto reference = [](unsigned char c, const Style& st) -> std::string {
    switch (c) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
      case '\b':
        return "\\b";
      case '\f':
        return "\\f";
      case '\n':
        return "\\n";
      case '\r':
        return "\\r";
      case '\t':
        return "\\t";
    }
    if (c < 0x20) {
      char buf[8];
      // Backslash, u, four hex digits and the terminating NUL take seven of the eight bytes.
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      return buf;
    }
    if (st.escapeHTML && (c == '<' || c == '>' || c == '&')) {
      return c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
    }
    // With ASCII on both sides no such byte can be valid UTF-8: a lead byte lacks its continuation
    // and a continuation byte lacks its lead. The rule would be wrong for two adjacent high bytes.
    if (c >= 0x80) return st.invalidAsEscape ? "\\ufffd" : "\xEF\xBF\xBD";
    return std::string(1, static_cast<char>(c));
  };
  for (const Style& st : {kCanonical, kCompactHTML, kIndented, kIndentedHTML}) {
    for (int c = 0; c < 256; ++c) {
      // Seventeen bytes make two full eight-byte chunks and a one-byte tail, so the odd byte
      // visits each lane of both chunks and the tail.
      for (size_t pos = 0; pos < 17; ++pos) {
        std::string in(17, 'a');
        in[pos] = static_cast<char>(c);
        std::string want =
            "\"" + std::string(pos, 'a') + reference(c, st) + std::string(16 - pos, 'a') + "\"";
        // ASSERT ends the test at the first mismatch; otherwise one hole could report up to 17408
        // failures (4 styles, 256 bytes, 17 positions).
        ASSERT_EQ(quoted(in, st), want) << "byte " << c << " at " << pos;
      }
    }
  }
}

// Two spaces per level, commas placed by the writer, and no line feed after the final brace. Empty
// objects and lists close on the line that opened them.
TEST(WriterTest, IndentedLayout) {
  std::string out;
  Writer w(out, kIndented);
  w.BeginObject();
  w.StringList("_notice", {"a", "b"});
  w.Member("version", "2.0");
  w.Key("payload");
  w.BeginObject();
  // Member writes a zero; dropping it is left to MemberOmitEmpty.
  w.Member("fileSize", int64_t{0});
  w.EndObject();
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.StringList("none", std::vector<std::string>{});
  w.Member("flag", true);
  w.EndObject();
  EXPECT_EQ(out,
            "{\n"
            "  \"_notice\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"version\": \"2.0\",\n"
            "  \"payload\": {\n"
            "    \"fileSize\": 0\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"flag\": true\n"
            "}");
}

TEST(WriterTest, CompactOmitsEmptyAndWritesNullLists) {
  std::string out;
  Writer w(out, kCompactHTML);
  w.BeginObject();
  // An empty string, a zero and a false each vanish along with their key, and must leave no comma
  // before "where", the first member written.
  w.MemberOmitEmpty("reason", "");
  w.MemberOmitEmpty("size", int64_t{0});
  w.MemberOmitEmpty("flag", false);
  w.MemberOmitEmpty("where", "a&b");
  // An absent optional becomes null, whereas the empty vector in IndentedLayout becomes [].
  w.StringList("list", std::optional<std::vector<std::string>>{});
  // The lowest int64 has no direct literal, because 9223372036854775808 alone does not fit the
  // type before the minus is applied. It also catches a writer that negates first, which would
  // overflow.
  w.Member("n", int64_t{-9223372036854775807 - 1});
  w.EndObject();
  EXPECT_EQ(out, "{\"where\":\"a\\u0026b\",\"list\":null,\"n\":-9223372036854775808}");
}

TEST(WriterTest, GenericValuesKeepOrderUnlessCanonical) {
  Value v = Value::object();
  v["b"] = 1;
  v["a"] = "x<y";
  // Encode follows insertion order, b before a; only the canonical form sorts.
  EXPECT_EQ(Encode(v, kCompactHTML), "{\"b\":1,\"a\":\"x\\u003cy\"}");
  EXPECT_EQ(CanonicalValue(v), "{\"a\":\"x<y\",\"b\":1}");
  auto c = Canonical(v);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "{\"a\":\"x<y\",\"b\":1}");
  EXPECT_EQ(c->size(), 17u);
}

TEST(WriterTest, CanonicalSortsByteOrderAtEveryDepth) {
  auto v = Parse(R"({"b":[{"z":1,"Z":2}],"a":{"\u00e9":1,"e":2,"B":3},"B":null})");
  ASSERT_TRUE(v);
  EXPECT_EQ(CanonicalValue(*v),
            "{\"B\":null,\"a\":{\"B\":3,\"e\":2,\"\xC3\xA9\":1},\"b\":[{\"Z\":2,\"z\":1}]}");
}

TEST(WriterTest, CanonicalReplacesInvalidUTF8) {
  Value v = Value::object();
  // Invalid bytes are replaced in keys as well as values: 0xFF never occurs in UTF-8, and 0xC3 is
  // a lead byte cut off by the end of the string.
  v["k\xFF"] = "bad\xC3";
  auto c = Canonical(v);
  ASSERT_TRUE(c) << c.error()->Error();
  EXPECT_EQ(*c, "{\"k" + kFFFD + "\":\"bad" + kFFFD + "\"}");
  EXPECT_EQ(CanonicalValue(v), *c);
}

TEST(WriterTest, CanonicalRejectsNonFiniteNumbers) {
  Value v = Value::object();
  // JSON has no spelling for NaN, so Canonical must return an error and not text.
  v["x"] = std::numeric_limits<double>::quiet_NaN();
  auto c = Canonical(v);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error()->Error(), "JSON canonicalization failed: unsupported value: NaN");
}

struct NumberCase {
  double in;
  const char* want;
};

TEST(WriterTest, DoublesShortestWithExponentOutsidePlainRange) {
  // Plain digits run from 1e-6 up to just below 1e21: 9.99e-7 and 1e21 take an exponent, while the
  // double next below 1e21 is still written out in full. A positive exponent carries its plus
  // sign, and negative zero loses its minus.
  const NumberCase cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1e20, "100000000000000000000"},
      // Past 2^53 the shortest digits are padded with zeros, not the
      // binary value's exact decimal expansion.
      {12345678901234567890.0, "12345678901234567000"},
      {-0x1p60, "-1152921504606847000"},
      {9007199254740992.0, "9007199254740992"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {123456789.125, "123456789.125"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer w(out, kCanonical);
    w.Double(c.in);
    EXPECT_EQ(out, c.want) << c.in;
    // Round trip through the parser gives the same double.
    auto back = Parse(out);
    ASSERT_TRUE(back) << out;
    // Negative zero passes although its text is "0", because -0.0 == 0.0.
    EXPECT_EQ(back->get<double>(), c.in) << out;
  }
}

// Canonical text read back and made canonical again gives the same bytes.
TEST(WriterTest, CanonicalTextIsStable) {
  // The second pass may see another number type than the first: 1.0 is written as 1, which then
  // reads back as an integer. Both routes must give the same text.
  for (const char* text : {"-0.0", "[-0.0,0.0,-0]", R"({"a":-0e5,"b":[1.0,-1.5e-7]})"}) {
    auto v = Parse(text);
    ASSERT_TRUE(v) << text;
    const std::string once = CanonicalValue(*v);
    auto again = Parse(once);
    ASSERT_TRUE(again) << once;
    EXPECT_EQ(CanonicalValue(*again), once) << text;
  }
}

TEST(WriterTest, IntegersStayIntegers) {
  // 18446744073709551615 is 2^64 - 1; a detour through double would turn it into
  // 18446744073709552000. Whole-valued doubles lose fraction and exponent, so 1.0 gives 1 and 1e2
  // gives 100.
  auto v = Parse(R"({"a":0,"b":-5,"c":18446744073709551615,"d":4294967296000,"e":1.0,"f":1e2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(CanonicalValue(*v),
            R"({"a":0,"b":-5,"c":18446744073709551615,"d":4294967296000,"e":1,"f":100})");
}

TEST(WriterTest, CanonicalHasNoLineFeedOutsideStrings) {
  // In the raw literal \n is two characters, which the parser turns into a real line feed. The
  // writer has to escape it again for the find below to come up empty.
  Value v = Value::parse(R"({"a":[1,2,{"b":"line\nbreak"}],"c":{}})");
  auto c = Canonical(v);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, R"({"a":[1,2,{"b":"line\nbreak"}],"c":{}})");
  EXPECT_EQ(c->find('\n'), std::string::npos);
}

TEST(WriterTest, LongStringsCopyExactly) {
  // Crossing many chunks with escapes sprinkled at awkward offsets.
  std::string in, want;
  // Each round adds 13 bytes, which is odd, so the text shifts against the eight-byte chunks from
  // round to round. The extra four bytes every 7th round and one byte every 11th move the escapes
  // further.
  for (int i = 0; i < 10000; ++i) {
    in += "ABCDEFGHIJ+/=";
    want += "ABCDEFGHIJ+/=";
    if (i % 7 == 0) {
      in += "\xE4\xB8\xAD<";
      want += "\xE4\xB8\xAD\\u003c";
    }
    if (i % 11 == 0) {
      in += '\x01';
      want += "\\u0001";
    }
  }
  EXPECT_EQ(quoted(in, kCompactHTML), "\"" + want + "\"");
}

}  // namespace
}  // namespace sealwick::json
