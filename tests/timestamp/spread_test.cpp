// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "timestamp/internal.h"
#include "timestamp/timestamp.h"

namespace sealwick::timestamp {
namespace {

using namespace std::chrono_literals;

// Checks the helpers around timestamp tokens one at a time, by their exact results and with no
// server running. The at helper builds a proof from just a time and a verification method, and the
// latter doubles as a label when sorted proofs are told apart. Spread and SortByTime are given
// pointers to proofs that the tests hold as locals; Spread's result points back at those same
// proofs, so its ends are compared by address.
TimestampProof at(std::string time, std::string vm = "did:web:a#k") {
  TimestampProof t;
  t.Time = std::move(time);
  t.VerificationMethod = std::move(vm);
  return t;
}

// Without a hash both parts come back empty, even for did:web:a; with a hash, one side alone may
// be empty.
TEST(SplitVMTest, SplitsAtTheLastHash) {
  struct Case {
    std::string in, did, fragment;
  } cases[] = {
      {"did:web:tsa.example#key-1", "did:web:tsa.example", "key-1"},
      {"did:web:a#b#c", "did:web:a#b", "c"},
      {"did:web:a#", "did:web:a", ""},
      {"#frag", "", "frag"},
      {"did:web:a", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [did, fragment] = splitVM(c.in);
    EXPECT_EQ(did, c.did) << c.in;
    EXPECT_EQ(fragment, c.fragment) << c.in;
  }
}

TEST(SpreadTest, MeasuresEarliestToLatestAndKeepsTheFirstOfEqualTimes) {
  auto a = at("2026-01-02T10:00:02Z"), b = at("2026-01-02T10:00:00Z"),
       c = at("2026-01-02T10:00:01.5Z");
  // The ends do not follow the list's order: b is earliest and a latest, 2 s apart, with c at 1.5
  // s between them.
  const TimestampProof* three[] = {&a, &b, &c};
  auto s = Spread(three);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Spread, 2s);
  EXPECT_EQ(s->Earliest, &b);
  EXPECT_EQ(s->Latest, &a);

  auto x = at("2026-01-02T10:00:00Z"), y = at("2026-01-02T10:00:00Z"),
       z = at("2026-01-02T11:00:00+01:00");
  const TimestampProof* same[] = {&x, &y, &z};
  s = Spread(same);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Spread, 0s);  // 11:00+01:00 is the same instant
  EXPECT_EQ(s->Earliest, &x);
  EXPECT_EQ(s->Latest, &x);

  const TimestampProof* one[] = {&c};
  s = Spread(one);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Spread, 0s);
  EXPECT_EQ(s->Earliest, &c);
  EXPECT_EQ(s->Latest, &c);
}

TEST(SpreadTest, Errors) {
  EXPECT_EQ(Spread({}).error()->Error(), "no timestamp tokens");
  auto good = at("2026-01-02T10:00:00Z"), bad = at("yesterday");
  const TimestampProof* list[] = {&good, &bad};
  auto s = Spread(list);
  ASSERT_FALSE(s);
  // The index counts from zero, so the second token is token 1. Only the prefix is compared; the
  // reason that follows it is left open.
  EXPECT_EQ(s.error()->Error().rfind("token 1 time \"yesterday\": ", 0), 0u) << s.error()->Error();
}

TEST(SortByTimeTest, StableAscendingWithUnreadableLast) {
  auto t12 = at("2026-01-02T12:00:00Z", "a"), t10 = at("2026-01-02T10:00:00Z", "b"),
       t11 = at("2026-01-02T11:00:00Z", "c"), t10b = at("2026-01-02T10:00:00.000Z", "d"),
       bad1 = at("nope", "e"), bad2 = at("", "f");
  // By time, b and d tie at 10:00 and keep their list order, then come c and a; the unreadable e
  // and f follow, also in list order.
  std::vector<const TimestampProof*> list = {&bad1, &t12, &t10, &bad2, &t11, &t10b};
  SortByTime(list);
  std::string order;
  for (auto* t : list) order += t->VerificationMethod;
  EXPECT_EQ(order, "bdcaef");
}

TEST(TokenTest, RequestAndTokenMembersInTheProtocolsOrder) {
  EXPECT_EQ(json::Encode(Request{"i<", "SHA-256", "n"}, json::kCompactHTML),
            R"({"messageImprint":"i\u003c","hashAlgorithm":"SHA-256","nonce":"n"})");
  EXPECT_EQ(json::Encode(Token{"i", "SHA-256", "t", "n"}, json::kCompactHTML),
            R"({"messageImprint":"i","hashAlgorithm":"SHA-256","time":"t","nonce":"n"})");
}

TEST(ImprintTest, HashesTheTextAsItStands) {
  EXPECT_EQ(ImprintOf("").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ImprintOf("abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(NonceTest, FreshPaddedBase64Of16Bytes) {
  auto a = newNonce(), b = newNonce();
  ASSERT_TRUE(a && b);
  // Sixteen bytes are five groups of three and one byte over: 5 * 4 + 4 = 24 characters, the last
  // two padding.
  EXPECT_EQ(a->size(), 24u);
  EXPECT_EQ(a->substr(22), "==");
  EXPECT_NE(*a, *b);
}

TEST(ErrorTextTest, PrefersTheErrorMemberElseTheTrimmedBody) {
  // Blanks are trimmed before the cut: 300 letters become 200 and an ellipsis, while exactly 200
  // stay whole.
  std::string longPage(300, 'x');
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"error":"slow down"})", "slow down"},
      {R"({"ERROR":"case-insensitive member"})", "case-insensitive member"},
      {R"({"error":""})", R"({"error":""})"},
      {R"({"error":42})", R"({"error":42})"},
      {R"({"message":"x"})", R"({"message":"x"})"},
      {"  plain text \n", "plain text"},
      {"", ""},
      {"  " + longPage + "  ", std::string(200, 'x') + "\xe2\x80\xa6"},
      {std::string(200, 'y'), std::string(200, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(errorText(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace sealwick::timestamp
