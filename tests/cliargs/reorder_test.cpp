// SPDX-License-Identifier: Apache-2.0
#include "cliargs/reorder.h"

#include <gtest/gtest.h>

namespace sealwick::cliargs {
namespace {

// The name becomes part of the test's name, so it must be unique and hold nothing but letters,
// digits and underscores.
struct ReorderCase {
  std::string name;
  std::vector<std::string> in;
  std::vector<std::string> want;
};

// Options keep their order and come first, then "--" and the positionals; the separator is left
// out when there are none. A text option takes the next word whatever it is, so in "--reason -- d"
// the first "--" is the value and the output gains a second one as separator. A text option that
// lacks its value ends the result at once and drops the positionals, as "./a --profile" gives just
// "--profile".
const ReorderCase kCases[] = {
    {"Empty", {}, {}},
    {"OptionsAfterDirectory",
     {"./docs", "--recursive", "--profile", "work"},
     {"--recursive", "--profile", "work", "--", "./docs"}},
    {"OnlyPositional", {"a", "b"}, {"--", "a", "b"}},
    {"OnlyOptions", {"-recursive", "--reason", "x"}, {"-recursive", "--reason", "x"}},
    {"InlineValueTakesNothingMore", {"--profile=work", "./a"}, {"--profile=work", "--", "./a"}},
    {"EverythingAfterDoubleDashIsPositional",
     {"./a", "--", "--profile", "x"},
     {"--", "./a", "--profile", "x"}},
    {"DoubleDashFirst", {"--", "-x"}, {"--", "-x"}},
    {"DoubleDashAlone", {"--"}, {}},
    {"ValueOptionLastStopsAtOnce", {"./a", "--profile"}, {"--profile"}},
    {"ValueOptionLastDropsLaterPositional",
     {"./a", "-recursive", "-reason"},
     {"-recursive", "-reason"}},
    {"ValueIsTakenWhateverItLooksLike",
     {"--profile", "--recursive", "d"},
     {"--profile", "--recursive", "--", "d"}},
    {"ValueMayBeDoubleDash", {"--reason", "--", "d"}, {"--reason", "--", "--", "d"}},
    {"SwitchLeavesFollowingWordPositional",
     {"--recursive", "false"},
     {"--recursive", "--", "false"}},
    {"SwitchWithInlineValue", {"d", "--recursive=false"}, {"--recursive=false", "--", "d"}},
    {"UnknownOptionTakesNoValue", {"-x", "y"}, {"-x", "--", "y"}},
    {"LoneDashAndEmptyArePositional", {"-", "", "-recursive"}, {"-recursive", "--", "-", ""}},
    {"MalformedOptionsAreKept", {"---profile", "v", "-=x"}, {"---profile", "-=x", "--", "v"}},
    {"OneDashValueOption", {"d", "-profile", "p"}, {"-profile", "p", "--", "d"}},
};

class ReorderTest : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(ReorderTest, Reorders) {
  std::string profile, reason;
  bool recursive = false;
  flags::OptionSet set;
  // Reorder learns from the set which options take a value: profile and reason do, the switch does
  // not.
  set.Text(&profile, "profile", "");
  set.Text(&reason, "reason", "");
  set.Switch(&recursive, "recursive", "");
  const std::vector<std::string> in = GetParam().in;
  EXPECT_EQ(Reorder(set, in), GetParam().want);
  // Reordering must leave the caller's list as it was.
  EXPECT_EQ(in, GetParam().in);
}

INSTANTIATE_TEST_SUITE_P(All, ReorderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Reordering then parsing must give the same result wherever the options
// stood.
TEST(ReorderTest, ParsesLikeOptionsFirst) {
  // The value "-w" looks like an option, so it would go astray if Reorder did not keep it next to
  // its option.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"./docs", "--profile", "-w", "--recursive"},
                                             {"--recursive", "./docs", "-profile=-w"},
                                             {"-profile", "-w", "-recursive", "./docs", "extra"}}) {
    std::string profile;
    bool recursive = false;
    flags::OptionSet set;
    set.Text(&profile, "profile", "");
    set.Switch(&recursive, "recursive", "");
    ASSERT_TRUE(set.Parse(Reorder(set, args)).ok());
    EXPECT_EQ(profile, "-w");
    EXPECT_TRUE(recursive);
    // Guards the index below. Just the first positional is compared, because the last list carries
    // one more.
    ASSERT_FALSE(set.Args().empty());
    EXPECT_EQ(set.Args()[0], "./docs");
  }
}

}  // namespace
}  // namespace sealwick::cliargs
