// SPDX-License-Identifier: Apache-2.0
#include "errors/errors.h"

#include <gtest/gtest.h>

namespace sealwick::errors {
namespace {

TEST(SealwickErrorTest, TextReadsFromOutermostStepToRootCause) {
  EXPECT_EQ(New("failed to hash file")->Error(), "failed to hash file");
  Error root = Plain("open x: no such file");
  Error mid = Wrap(root, "failed to open file for hashing");
  Error top = Wrap(mid, "failed to load");
  EXPECT_EQ(top->Error(), "failed to load: failed to open file for hashing: open x: no such file");
  // Unwrap takes off one layer only: it gives mid, not the root cause beneath it.
  EXPECT_EQ(top->Unwrap(), mid);
  EXPECT_EQ(New("x")->Unwrap(), nullptr);
  // A cause whose own text holds ": " is shown unchanged.
  EXPECT_EQ(Wrap(Plain("a: b"), "c")->Error(), "c: a: b");
}

TEST(SealwickErrorTest, NewfFormatsTheMessage) {
  EXPECT_EQ(Newf("HTTP %d fetching %s", 404, "https://x/")->Error(),
            "HTTP 404 fetching https://x/");
  EXPECT_EQ(Newf("not a did:web DID: %q", "did:key:\"z\"")->Error(),
            "not a did:web DID: \"did:key:\\\"z\\\"\"");
}

// A type of its own, so that As<Marker> can match nothing else in a chain.
struct Marker final : ErrorValue {
  std::string Error() const override { return "marker"; }
};

// The marker sits two layers down, under Errorf's %w and then Wrap, so Is and As must follow both
// kinds of link to reach it. As gives null when no link has the type asked for.
TEST(ErrorChainTest, IsAndAsSeeThroughWrapsAndPercentW) {
  auto marker = std::make_shared<const Marker>();
  Error plain = Errorf("tsa: token failed verification: %w", Error(marker));
  EXPECT_EQ(plain->Error(), "tsa: token failed verification: marker");
  Error wrapped = Wrap(plain, "trusted timestamp");
  EXPECT_TRUE(Is(wrapped, marker));
  EXPECT_NE(As<Marker>(wrapped), nullptr);
  EXPECT_EQ(As<Marker>(New("x")), nullptr);
  // %v shows the text but does not keep the cause.
  EXPECT_FALSE(Is(Errorf("x: %v", Error(marker)), marker));
}

TEST(ResultTest, CarriesValueOrError) {
  // Returns through both of Result's conversions: 4 gives the value 2, while 3 leaves a remainder
  // and gives the error "odd".
  auto half = [](int x) -> Result<int> {
    if (x % 2) return Fail(New("odd"));
    return x / 2;
  };
  ASSERT_TRUE(half(4));
  EXPECT_EQ(*half(4), 2);
  ASSERT_FALSE(half(3));
  EXPECT_EQ(half(3).error()->Error(), "odd");
}

}  // namespace
}  // namespace sealwick::errors
