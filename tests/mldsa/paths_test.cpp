// SPDX-License-Identifier: Apache-2.0
// The code paths against each other. Every kernel of a vector path must give
// exactly what the portable kernel gives, on random inputs and on the values
// where rounding, wrapping and norm bounds change; keys, signatures and
// verdicts must be the same bytes whichever path made them. The test command
// runs this whole binary once per path (SEALWICK_MLDSA_PATH); a run for a
// path this CPU lacks is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "mldsa/encoding.h"
#include "mldsa/kernels.h"
#include "mldsa/mldsa.h"
#include "vectors.h"

namespace sealwick::mldsa {
namespace {

using testutil::Bytes;

// Selects a code path before the tests run, then compares the paths at two levels. KernelTest
// calls the kernel tables directly, portable against vector, so the active path plays no part
// there. The PathTest and CrossPathTest cases work through the process-wide active path instead,
// so those that switch it must put it back, or later tests would run on the wrong one. The
// environment object reads the request once, and a separate test confirms that it took effect.
class RequestedPath : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* env = std::getenv("SEALWICK_MLDSA_PATH");
    if (env == nullptr) return;
    const auto path = PathFromName(env);
    // PreferPath ignores names it does not know, so a misspelt value would otherwise leave the
    // path unchanged and surface only in a later test.
    ASSERT_TRUE(path) << "unknown path " << env;
    if (!PathAvailable(*path)) GTEST_SKIP() << env << " is not available on this CPU";
    // The programs choose the path at their entry; this binary is one.
    PreferPath(env);
  }
};

// Registration has to happen before RUN_ALL_TESTS, which a namespace-scope initialiser ensures.
// gtest takes ownership of the object, so it must not be deleted here; the variable exists only
// for its initialiser.
[[maybe_unused]] auto* const kRequested = ::testing::AddGlobalTestEnvironment(new RequestedPath);

TEST(PathTest, TheRequestedPathIsTheOneInUse) {
  const char* env = std::getenv("SEALWICK_MLDSA_PATH");
  if (env == nullptr) GTEST_SKIP() << "no path requested";
  // PreferPath never moves to a faster path, so this fails if the process had started on a slower
  // one than requested.
  EXPECT_EQ(PathName(ActivePath()), env);
}

TEST(PathTest, UsePathRefusesWhatTheCPULacksAndKeepsTheCurrentPath) {
  const Path before = ActivePath();
  for (Path p : {Path::kPortable, Path::kAvx2, Path::kAvx512}) {
    EXPECT_EQ(UsePath(p), PathAvailable(p)) << PathName(p);
    if (PathAvailable(p)) {
      EXPECT_EQ(ActivePath(), p);
    }
    // Restoring on each turn gives the next candidate the same starting point and leaves the path
    // as later tests expect it.
    ASSERT_TRUE(UsePath(before));
  }
  EXPECT_TRUE(PathAvailable(Path::kPortable));
  EXPECT_EQ(PathFromName("avx9"), std::nullopt);
}

// A program's choice at start-up only ever slows the path down: a faster one
// than in use, or an unknown name, changes nothing.
TEST(PathTest, PreferPathOnlyChoosesASlowerPath) {
  const Path before = ActivePath();
  PreferPath("avx9");
  EXPECT_EQ(ActivePath(), before);
  PreferPath("portable");
  EXPECT_EQ(ActivePath(), Path::kPortable);
  PreferPath("avx512");
  EXPECT_EQ(ActivePath(), Path::kPortable);
  // Only UsePath can go back up; PreferPath has just been shown to stay on portable when asked for
  // avx512.
  ASSERT_TRUE(UsePath(before));
  PreferPath("avx512");
  EXPECT_EQ(ActivePath(), before);
}

// Lists both vector paths whatever the CPU has, so an unavailable one shows up as skipped tests
// and not as absent ones.
std::vector<Path> vectorPaths() {
  return {Path::kAvx2, Path::kAvx512};
}

// Call only for a vector path this CPU has: anything other than kAvx2 yields the AVX-512 table,
// and the pointer is dereferenced directly. KernelTest meets this by skipping in SetUp, which
// keeps the test body from running.
const Kernels& kernelsFor(Path p) {
  return p == Path::kAvx2 ? *Avx2Kernels() : *Avx512Kernels();
}

class KernelTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!PathAvailable(GetParam())) GTEST_SKIP() << PathName(GetParam()) << " not available";
  }
  const Kernels& vec() const { return kernelsFor(GetParam()); }
  const Kernels& ref() const { return PortableKernels(); }

  // Both bounds are included, so callers write kQ - 1 and not kQ.
  Poly random(int32_t lo, int32_t hi) {
    std::uniform_int_distribution<int32_t> d(lo, hi);
    Poly p;
    for (auto& v : p.c) v = d(rng_);
    return p;
  }
  // Values of [0, q) where Decompose changes its answer or wraps, then
  // random ones.
  Poly edges(int offset) {
    // Decompose uses a centred remainder, so its answer changes half-way through a step: kGamma2
    // gives high part 0 and low part kGamma2, while kGamma2 + 1 gives high part 1 and low part 1 -
    // kGamma2. At kQ - 1 the high part wraps to 0 and the low part becomes -1.
    static const int32_t kEdges[] = {0,
                                     1,
                                     kGamma2 - 1,
                                     kGamma2,
                                     kGamma2 + 1,
                                     2 * kGamma2 - 1,
                                     2 * kGamma2,
                                     43 * 2 * kGamma2 - 1,
                                     43 * 2 * kGamma2,
                                     43 * 2 * kGamma2 + kGamma2,
                                     43 * 2 * kGamma2 + kGamma2 + 1,
                                     kQ - kGamma2 - 1,
                                     kQ - kGamma2,
                                     kQ - 2,
                                     kQ - 1,
                                     (kQ - 1) / 2,
                                     (kQ + 1) / 2};
    Poly p = random(0, kQ - 1);
    // The offset moves the 17 edge values through the polynomial, so that over the rounds they
    // meet different vector lanes. The modulo wraps them round the end: the last round passes 39 *
    // 7 = 273, which starts at coefficient 17.
    for (size_t i = 0; i < std::size(kEdges); ++i) p.c[(i + size_t(offset)) % kN] = kEdges[i];
    return p;
  }
  // A fixed seed in a fixture built anew for each test makes failures repeatable whatever ran
  // before. An added draw changes all the later inputs of that test.
  std::mt19937 rng_{20240615};
};

// ASSERT leaves only this helper, at the first differing coefficient; the calling test carries on
// with the next kernel.
void expectSame(const Poly& got, const Poly& want, const char* what) {
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(got.c[i], want.c[i]) << what << ", coefficient " << i;
  }
}

TEST_P(KernelTest, TransformsAndProductsAreBitIdentical) {
  for (int round = 0; round < 20; ++round) {
    // Inputs anywhere in (-q, q), and the extremes.
    Poly a = random(-(kQ - 1), kQ - 1), b = random(-(kQ - 1), kQ - 1);
    if (round == 0) a.c.fill(kQ - 1);
    // The transforms work in place, so each path needs its own copy. Results must agree bit for
    // bit; being congruent modulo q is not enough.
    Poly va = a, vb = b;
    ref().ntt(a);
    vec().ntt(va);
    expectSame(va, a, "ntt");
    ref().ntt(b);
    vec().ntt(vb);

    Poly p, vp;
    ref().pointwise(p, a, b);
    vec().pointwise(vp, va, vb);
    expectSame(vp, p, "pointwise");

    // Both dot kernels read the portable transforms, so a difference here comes from dot itself.
    const Poly* as[5] = {&a, &b, &a, &b, &a};
    const Poly* bs[5] = {&b, &b, &a, &a, &b};
    for (int n : {1, 4, 5}) {
      ref().dot(p, as, bs, n);
      vec().dot(vp, as, bs, n);
      expectSame(vp, p, "dot");
    }

    Poly inv = random(-(kQ - 1), kQ - 1);
    // Filling with one extreme value makes sums inside the transform grow as far as they can in
    // one direction; the next line does the same for the negative side.
    if (round == 1) inv.c.fill(kQ - 1);
    if (round == 2) inv.c.fill(-(kQ - 1));
    Poly vinv = inv;
    ref().invNtt(inv);
    vec().invNtt(vinv);
    expectSame(vinv, inv, "invNtt");

    // Half the int32 range is far wider than (-q, q) but still leaves a factor of two before
    // overflow.
    Poly big = random(INT32_MIN / 2, INT32_MAX / 2), vbig = big;
    ref().reduce(big);
    vec().reduce(vbig);
    expectSame(vbig, big, "reduce");
  }
}

TEST_P(KernelTest, RoundingHintAndNormPassesAgree) {
  for (int round = 0; round < 40; ++round) {
    const Poly w = edges(round * 7);
    const Poly wSigned = random(-(kQ - 1), kQ - 1);
    uint8_t got[kW1Bytes], want[kW1Bytes];
    ref().packHighBits(want, w);
    vec().packHighBits(got, w);
    ASSERT_EQ(testutil::ToHex(got), testutil::ToHex(want)) << "packHighBits";
    // The kernels must accept representatives in (-q, q) too, not just the [0, q) values of w.
    ref().packHighBits(want, wSigned);
    vec().packHighBits(got, wSigned);
    ASSERT_EQ(testutil::ToHex(got), testutil::ToHex(want)) << "packHighBits, signed input";

    const Poly hint = random(0, 1);
    ref().useHintPack(want, wSigned, hint);
    vec().useHintPack(got, wSigned, hint);
    ASSERT_EQ(testutil::ToHex(got), testutil::ToHex(want)) << "useHintPack";
    ref().useHintPack(want, w, hint);
    vec().useHintPack(got, w, hint);
    ASSERT_EQ(testutil::ToHex(got), testutil::ToHex(want)) << "useHintPack, edges";

    // Small products as the signing round makes them, some at the bounds.
    Poly small = random(-kBeta, kBeta);
    Poly r, vr;
    // The polynomial is compared whatever the verdict, so a vector kernel may not stop early at a
    // coefficient out of bounds and leave the rest unwritten.
    EXPECT_EQ(vec().subLowBitsCheck(vr, w, small, kGamma2 - kBeta),
              ref().subLowBitsCheck(r, w, small, kGamma2 - kBeta));
    expectSame(vr, r, "subLowBitsCheck");

    Poly ct0 = random(-kGamma2 + 1, kGamma2 - 1);
    Poly h, vh;
    // Uses the r that the portable subLowBitsCheck has just filled, so this step has to stay after
    // it.
    EXPECT_EQ(vec().makeHint(vh, r, ct0), ref().makeHint(h, r, ct0));
    expectSame(vh, h, "makeHint");

    for (const int32_t edge : {kGamma1 - kBeta - 1, kGamma1 - kBeta, -(kGamma1 - kBeta)}) {
      // Each summand is at most half of the bound less one, so a sum cannot reach the bound by
      // chance. Odd rounds then plant one coefficient with y zero there, making the sum exactly
      // the edge: one below the bound, on it, or on its negative.
      Poly z = random(-(kGamma1 - kBeta - 1) / 2, (kGamma1 - kBeta - 1) / 2);
      Poly y = random(-(kGamma1 - kBeta - 1) / 2, (kGamma1 - kBeta - 1) / 2);
      if (round % 2 == 1) {
        z.c[round % kN] = edge;
        y.c[round % kN] = 0;
      }
      Poly vz = z;
      EXPECT_EQ(vec().addCheckNorm(vz, y, kGamma1 - kBeta),
                ref().addCheckNorm(z, y, kGamma1 - kBeta))
          << "edge " << edge;
      expectSame(vz, z, "addCheckNorm");
      // By now z holds the sum, so the standalone check sees the same values that addCheckNorm
      // judged.
      EXPECT_EQ(vec().checkNorm(z, kGamma1 - kBeta), ref().checkNorm(z, kGamma1 - kBeta));
    }
  }
}

TEST_P(KernelTest, SamplersDrawTheSamePolynomials) {
  for (int round = 0; round < 4; ++round) {
    uint8_t seed[64];
    for (auto& b : seed) b = uint8_t(rng_());
    auto a = std::make_unique<Matrix>(), va = std::make_unique<Matrix>();
    ref().expandA(*a, seed);
    vec().expandA(*va, seed);
    for (int i = 0; i < kK; ++i) {
      for (int j = 0; j < kL; ++j) expectSame((*va)[i][j], (*a)[i][j], "expandA");
      PolyVecL row;
      // A row sampled alone must equal the same row of the full portable matrix, so the two ways
      // of producing it are interchangeable.
      vec().sampleRow(row, seed, i);
      for (int j = 0; j < kL; ++j) expectSame(row[j], (*a)[i][j], "sampleRow");
    }

    PolyVecL s1, vs1;
    PolyVecK s2, vs2;
    ref().expandS(s1, s2, seed);
    vec().expandS(vs1, vs2, seed);
    for (int j = 0; j < kL; ++j) expectSame(vs1[j], s1[j], "expandS s1");
    for (int i = 0; i < kK; ++i) expectSame(vs2[i], s2[i], "expandS s2");

    // kappa near the end of its two bytes wraps the per-polynomial index.
    for (const uint16_t kappa : {uint16_t(0), uint16_t(4 * round + 4), uint16_t(0xfffe)}) {
      // With kappa 0xfffe the polynomial at index 2 reaches 0x10000, which is 0 in sixteen bits; a
      // vector path that counts in wider lanes must wrap there as well.
      PolyVecL y, vy;
      ref().expandMask(y, seed, kappa);
      vec().expandMask(vy, seed, kappa);
      for (int j = 0; j < kL; ++j) expectSame(vy[j], y[j], "expandMask");
    }
  }
}

// The path name becomes part of the test name, so PathName may return only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Vector, KernelTest, ::testing::ValuesIn(vectorPaths()),
                         [](const auto& info) { return std::string(PathName(info.param)); });

// Restores the path in use when a test switches it.
class PathSwitch {
 public:
  PathSwitch() : before_(ActivePath()) {}
  // Doing this in the destructor also covers a test that a failed ASSERT leaves early.
  ~PathSwitch() { UsePath(before_); }
  bool Use(Path p) { return UsePath(p); }

 private:
  Path before_;
};

TEST(CrossPathTest, KeysAndSignaturesAreTheSameBytesAndVerifyEverywhere) {
  std::vector<Path> paths;
  // Portable comes first, which makes made[0] the reference for the comparisons below.
  for (Path p : {Path::kPortable, Path::kAvx2, Path::kAvx512}) {
    if (PathAvailable(p)) paths.push_back(p);
  }
  if (paths.size() < 2) GTEST_SKIP() << "only the portable path on this CPU";
  PathSwitch sw;

  struct Made {
    KeyPair keys;
    Bytes deterministic, hedged, prepared;
  };
  std::array<uint8_t, kRandomSize> rnd;
  // Fixed bytes stand in for randomness, so hedged signatures can be compared across paths too.
  for (size_t i = 0; i < rnd.size(); ++i) rnd[i] = uint8_t(3 * i + 1);
  const Bytes msg = {'c', 'r', 'o', 's', 's'};
  const Bytes ctx = {'p', 'a', 't', 'h'};

  for (int seedByte = 0; seedByte < 8; ++seedByte) {
    SCOPED_TRACE("seed " + std::to_string(seedByte));
    std::array<uint8_t, kSeedSize> seed;
    // The cast wraps at 256, yet the eight seeds stay distinct: 0, 37, 74, 111, 148, 185, 222 and
    // 3.
    seed.fill(uint8_t(seedByte * 37));
    std::vector<Made> made;
    for (Path p : paths) {
      ASSERT_TRUE(sw.Use(p));
      Made m;
      m.keys = KeyGenFromSeed(seed);
      auto d = SignDeterministic(m.keys.privateKey, msg, ctx);
      auto h = SignWithRandom(m.keys.privateKey, msg, ctx, rnd);
      // Prepare has to follow Use, so that the key is set up while path p is active.
      auto key = SigningKey::Prepare(m.keys.privateKey);
      ASSERT_TRUE(d && h && key);
      auto pr = key->SignWithRandom(msg, ctx, rnd);
      ASSERT_TRUE(pr);
      EXPECT_EQ(testutil::ToHex(key->PublicKey()), testutil::ToHex(m.keys.publicKey));
      m.deterministic = *d;
      m.hedged = *h;
      m.prepared = *pr;
      made.push_back(std::move(m));
    }
    for (size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(std::string("made on ") + std::string(PathName(paths[i])));
      EXPECT_EQ(made[i].keys.publicKey, made[0].keys.publicKey);
      EXPECT_EQ(made[i].keys.privateKey, made[0].keys.privateKey);
      EXPECT_EQ(made[i].deterministic, made[0].deterministic);
      EXPECT_EQ(made[i].hedged, made[0].hedged);
      // Same key, message, context and random bytes, so signing through a prepared key must match
      // the one-shot call exactly.
      EXPECT_EQ(made[i].prepared, made[i].hedged);
      for (Path verifier : paths) {
        ASSERT_TRUE(sw.Use(verifier));
        EXPECT_TRUE(Verify(made[i].keys.publicKey, msg, made[i].hedged, ctx))
            << "verified on " << PathName(verifier);
        // Works on a copy, because made[i] is used again for the next verifier. One flipped bit in
        // byte 100 must be refused on each path.
        Bytes broken = made[i].deterministic;
        broken[100] ^= 1;
        EXPECT_FALSE(Verify(made[i].keys.publicKey, msg, broken, ctx));
      }
    }
  }
}

TEST(CrossPathTest, APreparedKeyKeepsItsPathWhenTheActiveOneChanges) {
  if (!PathAvailable(Path::kAvx2)) GTEST_SKIP() << "only the portable path on this CPU";
  PathSwitch sw;
  std::array<uint8_t, kSeedSize> seed{};
  seed[0] = 9;
  const KeyPair keys = KeyGenFromSeed(seed);
  // The path is switched before Prepare and again between the two signatures, so the key outlives
  // the choice it was prepared under. Both signatures must be equal, and the second must verify
  // through the key and through the free function while portable is active.
  ASSERT_TRUE(sw.Use(Path::kAvx2));
  auto key = SigningKey::Prepare(keys.privateKey);
  ASSERT_TRUE(key);
  const Bytes msg = {1, 2, 3};
  auto before = key->SignDeterministic(msg);
  ASSERT_TRUE(sw.Use(Path::kPortable));
  auto after = key->SignDeterministic(msg);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(*before, *after);
  EXPECT_TRUE(key->Verify(msg, *after));
  EXPECT_TRUE(Verify(keys.publicKey, msg, *after));
}

}  // namespace
}  // namespace sealwick::mldsa
