// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "json/json.h"

namespace sealwick::json {
namespace {

struct Inner {
  std::string Name;
  int64_t Count = 0;
};

void ReadJSON(Reader& r, Inner& v) {
  r.String("name", v.Name);
  r.Int("count", v.Count);
}

struct Outer {
  std::string Title;
  int64_t Size = 0;
  bool Flag = false;
  std::vector<std::string> Tags;
  std::optional<std::vector<std::string>> Maybe;
  std::map<std::string, std::string> Emails;
  Inner One;
  std::optional<Inner> Opt;
  std::vector<Inner> Items;
  std::map<std::string, std::optional<Inner>> ByName;
  std::optional<Value> Extra;
};

void ReadJSON(Reader& r, Outer& v) {
  r.String("title", v.Title);
  r.Int("size", v.Size);
  r.Bool("flag", v.Flag);
  r.StringList("tags", v.Tags);
  r.StringList("maybe", v.Maybe);
  r.StringMap("emails", v.Emails);
  r.Object("one", v.One);
  r.Object("opt", v.Opt);
  r.List("items", v.Items);
  r.Map("byName", v.ByName);
  r.Any("extra", v.Extra);
}

TEST(ReaderTest, BindsEveryShape) {
  auto got = Decode<Outer>(R"({
    "title": "t", "size": 9007199254740993, "flag": true, "tags": ["a", null, "b"],
    "maybe": [], "emails": {"x@y": "work"}, "one": {"name": "n", "count": -3},
    "opt": {"name": "o"}, "items": [{"name": "i0"}, null], "byName": {"k": {"count": 2}, "z": null},
    "extra": [1, {"q": true}], "unknown": {"deep": [1, 2, 3]}
  })");
  ASSERT_TRUE(got) << got.error()->Error();
  EXPECT_EQ(got->Title, "t");
  EXPECT_EQ(got->Size, 9007199254740993);
  EXPECT_TRUE(got->Flag);
  EXPECT_EQ(got->Tags, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_TRUE(got->Maybe);
  EXPECT_TRUE(got->Maybe->empty());
  EXPECT_EQ(got->Emails.at("x@y"), "work");
  EXPECT_EQ(got->One.Name, "n");
  EXPECT_EQ(got->One.Count, -3);
  ASSERT_TRUE(got->Opt);
  EXPECT_EQ(got->Opt->Name, "o");
  ASSERT_EQ(got->Items.size(), 2u);
  EXPECT_EQ(got->Items[0].Name, "i0");
  EXPECT_EQ(got->Items[1].Name, "");
  ASSERT_EQ(got->ByName.size(), 2u);
  EXPECT_EQ(got->ByName.at("k")->Count, 2);
  EXPECT_FALSE(got->ByName.at("z").has_value());
  ASSERT_TRUE(got->Extra);
  EXPECT_EQ(got->Extra->dump(), R"([1,{"q":true}])");
}

TEST(ReaderTest, AbsentAndNullLeaveFieldsEmpty) {
  for (const char* text : {"{}", R"({"title":null,"size":null,"flag":null,"tags":null,
        "maybe":null,"emails":null,"one":null,"opt":null,"items":null,"byName":null,"extra":null})",
                           "null"}) {
    auto got = Decode<Outer>(text);
    ASSERT_TRUE(got) << text << ": " << got.error()->Error();
    EXPECT_EQ(got->Title, "");
    EXPECT_EQ(got->Size, 0);
    EXPECT_FALSE(got->Maybe.has_value()) << text;
    EXPECT_FALSE(got->Opt.has_value()) << text;
    EXPECT_FALSE(got->Extra.has_value()) << text;
    EXPECT_TRUE(got->ByName.empty());
  }
}

TEST(ReaderTest, MemberNamesMatchExactlyElseIgnoringCase) {
  auto folded = Decode<Outer>(R"({"TITLE":"upper","Size":4,"ONE":{"NaMe":"x"}})");
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->Title, "upper");
  EXPECT_EQ(folded->Size, 4);
  EXPECT_EQ(folded->One.Name, "x");

  // The exact spelling wins wherever it stands.
  auto exact = Decode<Outer>(R"({"Title":"folded","title":"exact","TITLE":"other"})");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Title, "exact");

  // Without an exact match the first case-insensitive one counts.
  auto first = Decode<Outer>(R"({"Title":"first","TITLE":"second"})");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Title, "first");

  // Case folding is ASCII only: the Kelvin sign is not a k.
  auto kelvin = Parse("{\"\xE2\x84\xAA\":\"x\"}");
  ASSERT_TRUE(kelvin);
  Reader r(*kelvin);
  EXPECT_EQ(r.Find("k"), nullptr);
}

struct ErrorCase {
  const char* text;
  const char* want;
};

constexpr const char* kNotInt =
    "size must be a 64-bit integer, not a number with a fraction or exponent or beyond 64 bits";

class ReaderErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrorTest, NamesTheMember) {
  auto got = Decode<Outer>(GetParam().text);
  ASSERT_FALSE(got) << GetParam().text;
  EXPECT_EQ(got.error()->Error(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    All, ReaderErrorTest,
    ::testing::Values(
        ErrorCase{R"({"title":5})", "title must be a string, not number"},
        ErrorCase{R"({"size":"5"})", "size must be an integer, not string"},
        ErrorCase{R"({"size":1.5})", kNotInt}, ErrorCase{R"({"size":1.0})", kNotInt},
        ErrorCase{R"({"size":1e3})", kNotInt},
        ErrorCase{R"({"size":9223372036854775808})",
                  "size must be a 64-bit integer, not 9223372036854775808"},
        ErrorCase{R"({"size":99999999999999999999})", kNotInt},
        ErrorCase{R"({"flag":"true"})", "flag must be a boolean, not string"},
        ErrorCase{R"({"tags":"a"})", "tags must be an array, not string"},
        ErrorCase{R"({"tags":["a",1]})", "tags[1] must be a string, not number"},
        ErrorCase{R"({"emails":{"a":true}})", "emails.a must be a string, not boolean"},
        ErrorCase{R"({"one":[]})", "one must be an object, not array"},
        ErrorCase{R"({"one":{"count":"x"}})", "one.count must be an integer, not string"},
        ErrorCase{R"({"items":[{},{"name":[]}]})", "items[1].name must be a string, not array"},
        ErrorCase{R"({"items":[1]})", "items[0] must be an object, not number"},
        ErrorCase{R"({"byName":{"work":{"name":{}}}})",
                  "byName.work.name must be a string, not object"},
        ErrorCase{R"({"byName":{"work":"x"}})", "byName.work must be an object, not string"},
        ErrorCase{R"([])", "value must be an object, not array"},
        ErrorCase{R"("text")", "value must be an object, not string"}));

TEST(ParseTest, RejectsMalformedInput) {
  const char* bad[] = {
      "",
      " ",
      "{",
      "{}x",
      "{} {}",
      "{\"a\":1,}",
      "[1,]",
      "{'a':1}",
      "{\"a\":01}",
      "NaN",
      "{\"a\":1e999}",
      "\"\xFF\"",
      "\"\xC3\"",
      "\"\xED\xA0\x80\"",
      "{\"a\":\"\x01\"}",
      "// c\n{}",
      "{\"a\":tru}",
      "\"\\ud800\"",
  };
  for (const char* text : bad) {
    auto got = Parse(text);
    EXPECT_FALSE(got) << text;
    if (!got) {
      EXPECT_EQ(got.error()->Error().find("[json.exception"), std::string::npos);
    }
  }
  EXPECT_TRUE(Parse(" \r\n\t{} \n"));
}

// The parser quotes the token it stopped at; a string cut off at a size
// limit makes that token megabytes long, so only a short excerpt is quoted,
// escaped.
TEST(ParseTest, ErrorsQuoteAShortExcerpt) {
  auto got = Parse("{\"id\":\"" + std::string(1 << 20, 'a'));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error()->Error(),
            "parse error at line 1, column 1048584: syntax error while parsing value - invalid "
            "string: missing closing quote; last read: '\"" +
                std::string(63, 'a') + "\xe2\x80\xa6'");
  got = Parse("{\"a\":\"x\xe2\x80\xae\x1b\"}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error()->Error().find('\x1b'), std::string::npos) << got.error()->Error();
  EXPECT_EQ(got.error()->Error().find("\xe2\x80\xae"), std::string::npos);
  // Short ones as the parser words them.
  got = Parse("{\"a\":tru}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error()->Error(),
            "parse error at line 1, column 9: syntax error while parsing value - invalid literal; "
            "last read: '\"a\":tru}'");
}

// The parser would take a raw NUL for the end of its input and leave what
// follows unread; it is refused wherever it stands, and reads only escaped.
struct NulCase {
  std::string_view Text;
  std::string_view Error;  // empty: accepted
};

class ParseNulTest : public testing::TestWithParam<NulCase> {};

TEST_P(ParseNulTest, RawNulIsAnError) {
  const NulCase& c = GetParam();
  auto got = Parse(c.Text);
  if (c.Error.empty()) {
    ASSERT_TRUE(got) << got.error()->Error();
    EXPECT_EQ((*got)["a"].get<std::string>(), std::string("x\0y", 3));
    return;
  }
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error()->Error(), c.Error);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    All, ParseNulTest,
    testing::Values(NulCase{"\0"sv, "parse error at line 1, column 1: raw NUL byte"},
                    NulCase{"\0{}"sv, "parse error at line 1, column 1: raw NUL byte"},
                    NulCase{"{}\0"sv, "parse error at line 1, column 3: raw NUL byte"},
                    NulCase{"{\"payload\":\"x\"}\0{\"payload\":\"y\", garbage ]]]"sv,
                            "parse error at line 1, column 16: raw NUL byte"},
                    NulCase{"{\n  \"a\": 1\n}\n\0"sv,
                            "parse error at line 4, column 1: raw NUL byte"},
                    NulCase{"{\0\"a\":1}"sv, "parse error at line 1, column 2: raw NUL byte"},
                    NulCase{"{\"a\":\"x\0y\"}"sv, "parse error at line 1, column 8: raw NUL byte"},
                    NulCase{"{\"a\0\":1}"sv, "parse error at line 1, column 4: raw NUL byte"},
                    NulCase{R"({"a":"x\u0000y"})"sv, ""}));

TEST(ParseTest, DeepNestingIsRefusedCleanly) {
  for (const char open : {'[', '{'}) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += open == '[' ? "[" : "{\"a\":";
    auto got = Parse(deep);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error()->Error(), "nesting deeper than 512 levels");
  }
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(Parse(ok));
  std::string over = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(Parse(over));
}

TEST(ParseTest, DuplicateMembers) {
  // Default: last value wins at the first position (small and large objects).
  auto small = Parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->dump(), R"({"a":3,"b":2})");
  std::string big = "{";
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k50\":\"again\"}";
  auto large = Parse(big);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->size(), 100u);
  EXPECT_EQ((*large)["k50"], "again");

  auto refused = Parse(R"({"x":{"a":1,"a":2}})", ParseOptions{.rejectDuplicateKeys = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->Error(), "duplicate member name \"a\"");
  EXPECT_FALSE(Parse(big, ParseOptions{.rejectDuplicateKeys = true}));
  // Names differing in case are not duplicates.
  EXPECT_TRUE(Parse(R"({"a":1,"A":2})", ParseOptions{.rejectDuplicateKeys = true}));
}

TEST(ParseTest, LargeFlatInputs) {
  // Many members (quadratic work would not finish) and a long string.
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) {
    text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  text += "\"s\":\"" + std::string(8 << 20, 'x') + "\"}";
  auto got = Parse(text, ParseOptions{.rejectDuplicateKeys = true});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 200001u);
}

TEST(ParseTest, RoundTripsThroughWriters) {
  const char* text = R"({"z":[true,false,null,-1,2.5,"s\u00e9<\n"],"a":{}})";
  auto v = Parse(text);
  ASSERT_TRUE(v);
  for (const Style& st : {kCanonical, kCompactHTML, kIndented, kIndentedHTML}) {
    auto back = Parse(Encode(*v, st));
    ASSERT_TRUE(back);
    EXPECT_EQ(CanonicalValue(*back), CanonicalValue(*v));
  }
}

}  // namespace
}  // namespace sealwick::json
