// SPDX-License-Identifier: Apache-2.0
#include "flags/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sealwick::flags {
namespace {

// The options of the directory signer: text, switches and one repeatable.
struct Opts {
  std::string profile, reason;
  bool recursive = false, dryRun = false;
  std::vector<std::string> exclude;
  OptionSet set;

  // The set gets the addresses of this object's fields and Parse writes through them, so a test
  // reads its results from the same Opts it parsed with. Values the fields hold before Parse stay
  // for options that are not given.
  Opts() {
    set.Text(&profile, "profile", "signing profile name");
    set.Text(&reason, "reason", "reason for signing");
    set.Switch(&recursive, "recursive", "sign files in all subdirectories");
    set.Switch(&dryRun, "dry-run", "list files only");
    set.Repeated(&exclude, "exclude", "additional extension to skip");
  }
};

// Members after kind have defaults, so an error row needs only its message and a help row nothing
// more.
struct ParseCase {
  std::string name;
  std::vector<std::string> args;
  Outcome::Kind kind;
  std::string message = {};
  std::string profile = {};
  bool recursive = false;
  std::vector<std::string> exclude = {};
  std::vector<std::string> positional = {};
};

using K = Outcome::Kind;

// An inline value starts after the first equals sign, so "--profile=a=b" stores "a=b". A text
// option without one takes the next argument whatever it looks like, while a switch leaves it as a
// positional. A repeated switch keeps its last value: "true" then "F" ends false. Parsing goes
// left to right and stops at help, so the unknown "--nope" after "--help" is not reported.
const ParseCase kParseCases[] = {
    {"SeparateValue", {"-profile", "work", "dir"}, K::kOk, "", "work", false, {}, {"dir"}},
    {"InlineValue", {"--profile=a=b"}, K::kOk, "", "a=b", false, {}, {}},
    {"EmptyInlineValue", {"--profile="}, K::kOk, "", "", false, {}, {}},
    {"ValueLooksLikeOption",
     {"--profile", "--recursive"},
     K::kOk,
     "",
     "--recursive",
     false,
     {},
     {}},
    {"SwitchNeverTakesNextArgument", {"-recursive", "false"}, K::kOk, "", "", true, {}, {"false"}},
    {"SwitchInlineFalse", {"--recursive=true", "--recursive=F"}, K::kOk, "", "", false, {}, {}},
    {"RepeatedKeepsOrderAndCommas",
     {"--exclude", "log", "-exclude=.b,c", "--exclude", ""},
     K::kOk,
     "",
     "",
     false,
     {"log", ".b,c", ""},
     {}},
    {"DoubleDashEndsOptions",
     {"--", "-recursive", "x"},
     K::kOk,
     "",
     "",
     false,
     {},
     {"-recursive", "x"}},
    {"FirstPositionalEndsOptions",
     {"dir", "--recursive"},
     K::kOk,
     "",
     "",
     false,
     {},
     {"dir", "--recursive"}},
    {"LoneDashIsPositional", {"-", "--recursive"}, K::kOk, "", "", false, {}, {"-", "--recursive"}},
    {"EmptyArgumentIsPositional",
     {"", "--recursive"},
     K::kOk,
     "",
     "",
     false,
     {},
     {"", "--recursive"}},
    {"Unknown", {"--nope", "x"}, K::kError, "flag provided but not defined: -nope"},
    {"UnknownWithValue", {"-nope=1"}, K::kError, "flag provided but not defined: -nope"},
    {"UnknownAfterGoodOnes", {"-recursive", "-x"}, K::kError, "flag provided but not defined: -x"},
    {"MissingValue", {"--profile"}, K::kError, "flag needs an argument: -profile"},
    {"BadBoolean",
     {"--recursive=yes"},
     K::kError,
     "invalid boolean value \"yes\" for -recursive: parse error"},
    {"EmptyBoolean",
     {"-recursive="},
     K::kError,
     "invalid boolean value \"\" for -recursive: parse error"},
    {"ThreeDashes", {"---x"}, K::kError, "bad flag syntax: ---x"},
    {"EqualsFirst", {"-=x"}, K::kError, "bad flag syntax: -=x"},
    {"DoubleDashEqualsFirst", {"--=x"}, K::kError, "bad flag syntax: --=x"},
    {"ShortHelp", {"-h"}, K::kHelp},
    {"LongHelp", {"--recursive", "--help", "--nope"}, K::kHelp},
    {"HelpWithValue", {"-help=1"}, K::kHelp},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Outcome) {
  const ParseCase& c = GetParam();
  Opts o;
  Outcome got = o.set.Parse(c.args);
  ASSERT_EQ(got.kind, c.kind) << got.message;
  // Compared for every kind, so success and help must both come with an empty message.
  EXPECT_EQ(got.message, c.message);
  // After an error or help the fields are not checked: in UnknownAfterGoodOnes a valid -recursive
  // comes before the bad -x, and the table makes no promise about what was stored by then.
  if (c.kind != K::kOk) return;
  EXPECT_EQ(o.profile, c.profile);
  EXPECT_EQ(o.recursive, c.recursive);
  EXPECT_EQ(o.exclude, c.exclude);
  EXPECT_EQ(o.set.Args(), c.positional);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return info.param.name; });

TEST(SwitchTest, AcceptsEveryBooleanSpelling) {
  for (std::string t : {"1", "t", "T", "true", "TRUE", "True"}) {
    Opts o;
    ASSERT_TRUE(o.set.Parse(std::vector<std::string>{"-dry-run=" + t}).ok()) << t;
    EXPECT_TRUE(o.dryRun) << t;
  }
  for (std::string f : {"0", "f", "F", "false", "FALSE", "False"}) {
    Opts o;
    // Starting from true shows that the parse really stores false; with the default, a switch that
    // ignored its value would pass.
    o.dryRun = true;
    ASSERT_TRUE(o.set.Parse(std::vector<std::string>{"--dry-run=" + f}).ok()) << f;
    EXPECT_FALSE(o.dryRun) << f;
  }
  // Spellings match exactly: mixed case such as "tRUE", a leading space and numbers other than 0
  // and 1 are errors.
  for (std::string bad : {"yes", "no", "tRUE", "2", " true"}) {
    Opts o;
    EXPECT_EQ(o.set.Parse(std::vector<std::string>{"--dry-run=" + bad}).kind, K::kError) << bad;
  }
}

// Declaring "h" takes over that name alone; the undeclared "--help" still ends in the help
// outcome.
TEST(OptionSetTest, DeclaredHelpIsAnOrdinaryOption) {
  bool help = false;
  OptionSet set;
  set.Switch(&help, "h", "show help");
  ASSERT_TRUE(set.Parse(std::vector<std::string>{"-h"}).ok());
  EXPECT_TRUE(help);
  EXPECT_EQ(set.Parse(std::vector<std::string>{"--help"}).kind, K::kHelp);
}

// Both names write to one variable, but WasSet answers by the name used on the command line: after
// "-v", "verbose" counts as not set although the shared bool is true.
TEST(OptionSetTest, TwoNamesCanShareOneSwitch) {
  bool verbose = false;
  OptionSet set;
  set.Switch(&verbose, "v", "short");
  set.Switch(&verbose, "verbose", "long");
  ASSERT_TRUE(set.Parse(std::vector<std::string>{"-v"}).ok());
  EXPECT_TRUE(verbose);
  EXPECT_TRUE(set.WasSet("v"));
  EXPECT_FALSE(set.WasSet("verbose"));
}

// A value kind that refuses some input, to reach the generic message.
class DigitsValue final : public Value {
 public:
  errors::Status Set(std::string_view text) override {
    // The empty test is needed because find_first_not_of also returns npos for empty text, which
    // would then pass as a number. Refused text leaves the earlier value in place.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
      return errors::Fail(errors::New("not a number"));
    }
    text_ = text;
    return {};
  }
  std::string String() const override { return text_; }

 private:
  std::string text_;
};

// The set owns the value passed to Var. When Set refuses the text, its error ends the message,
// after the quoted value and the option's name. The failed parse does not spoil the set: "-n=12"
// succeeds on it next.
TEST(OptionSetTest, RefusedValueNamesValueAndOption) {
  OptionSet set;
  set.Var(std::make_unique<DigitsValue>(), "n", "a count");
  Outcome got = set.Parse(std::vector<std::string>{"-n", "x1"});
  EXPECT_EQ(got.kind, K::kError);
  EXPECT_EQ(got.message, "invalid value \"x1\" for flag -n: not a number");
  EXPECT_TRUE(set.Parse(std::vector<std::string>{"-n=12"}).ok());
}

// Options are declared as v, k, on, out, tag but listed by name. What a variable holds when
// declared is its default, shown only if not empty or false: text in quotes, a list joined by
// commas. A one-letter switch has its help on the same line; "k" has one letter too, but takes a
// value, so its help goes below. Further help lines get the same indent, and the default follows
// the last one.
TEST(ListingTest, OneLetterSwitchDefaultsAndMultiLineHelp) {
  bool v = false, on = true;
  std::string key, out = "x.enc";
  std::vector<std::string> tags{"a", "b"};
  OptionSet set;
  set.Switch(&v, "v", "show detailed encryption steps (shorthand for --verbose)");
  set.Text(&key, "k", "key id");
  set.Switch(&on, "on", "first line\nsecond line");
  set.Text(&out, "out", "output file");
  set.Repeated(&tags, "tag", "tags");
  EXPECT_EQ(set.Listing(),
            "  -k string\n"
            "    \tkey id\n"
            "  -on\n"
            "    \tfirst line\n"
            "    \tsecond line (default true)\n"
            "  -out string\n"
            "    \toutput file (default \"x.enc\")\n"
            "  -tag value\n"
            "    \ttags (default a, b)\n"
            "  -v\tshow detailed encryption steps (shorthand for --verbose)\n");
}

}  // namespace
}  // namespace sealwick::flags
