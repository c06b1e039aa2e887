// SPDX-License-Identifier: Apache-2.0
// The portable kernel table, over the scalar field and sampler code, and the
// choice of path: the fastest one this CPU runs unless a caller asks for
// another.
#include <atomic>

#include "cpu/cpu.h"
#include "mldsa/encoding.h"
#include "mldsa/kernels.h"
#include "mldsa/shake.h"

namespace sealwick::mldsa {
namespace {

// The first product overwrites out and the rest add to it, so out needs no clearing but n must be
// at least 1. The sum is reduced once, after the last term. Since out is written before the later
// factors are read, it must not be one of them.
void dot(Poly& out, const Poly* const* a, const Poly* const* b, int n) {
  PointwiseMontgomery(out, *a[0], *b[0]);
  for (int i = 1; i < n; ++i) PointwiseAccumulate(out, *a[i], *b[i]);
  ReducePoly(out);
}

void expandA(Matrix& a, const uint8_t rho[32]) {
  ExpandA(a, std::span<const uint8_t, 32>(rho, 32));
}

// Gives the same entries as row r of expandA without holding the whole matrix. The column goes
// before the row in the call; both are uint8_t, so a swap would compile and sample other
// polynomials.
void sampleRow(PolyVecL& row, const uint8_t rho[32], int r) {
  for (int s = 0; s < kL; ++s) {
    SampleNTTPoly(row[s], std::span<const uint8_t, 32>(rho, 32), uint8_t(s), uint8_t(r));
  }
}

void expandS(PolyVecL& s1, PolyVecK& s2, const uint8_t rhoPrime[64]) {
  ExpandS(s1, s2, std::span<const uint8_t, 64>(rhoPrime, 64));
}

void expandMask(PolyVecL& y, const uint8_t rhoPrimePrime[64], uint16_t kappa) {
  ExpandMask(y, std::span<const uint8_t, 64>(rhoPrimePrime, 64), kappa);
}

void packHighBits(uint8_t* out, const Poly& w) {
  Poly w1;
  for (int n = 0; n < kN; ++n) w1.c[n] = HighBits(Freeze(w.c[n]));
  PackW1(out, w1);
}

// The sum stays in z whatever the check returns, so a caller that rejects it has to rebuild z.
uint32_t addCheckNorm(Poly& z, const Poly& y, int32_t bound) {
  for (int n = 0; n < kN; ++n) z.c[n] += y.c[n];
  return ExceedsNorm(z, bound);
}

// Leaves w - cs2 frozen in r, which makeHint later takes as it is. The loop has no early exit:
// over gathers one bit from each coefficient.
uint32_t subLowBitsCheck(Poly& r, const Poly& w, const Poly& cs2, int32_t bound) {
  uint32_t over = 0;
  for (int n = 0; n < kN; ++n) {
    int32_t low = 0;
    r.c[n] = Freeze(w.c[n] - cs2.c[n]);
    Decompose(r.c[n], &low);
    const int32_t sign = low >> 31;
    // The xor and subtraction give |low| without a branch, and the top bit of the difference is
    // set once |low| reaches bound. With bound 10, low = -10 gives 9 - 10 = -1 and so 1, while low
    // = -9 gives 0.
    over |= uint32_t(bound - 1 - ((low ^ sign) - sign)) >> 31;
  }
  return over;
}

// A hint bit is 1 where adding ct0 changes the high bits. r goes to HighBits without a Freeze, so
// it must already be frozen, as subLowBitsCheck leaves it.
int32_t makeHint(Poly& h, const Poly& r, const Poly& ct0) {
  int32_t count = 0;
  for (int n = 0; n < kN; ++n) {
    const uint32_t d = uint32_t(HighBits(Freeze(r.c[n] + ct0.c[n])) ^ HighBits(r.c[n]));
    // For nonzero d, either d or its negation has the top bit set: d = 4 gives 1, d = 0 gives 0,
    // with no branch.
    const int32_t bit = int32_t((d | (0u - d)) >> 31);
    h.c[n] = bit;
    count += bit;
  }
  return count;
}

void useHintPack(uint8_t* out, const Poly& w, const Poly& h) {
  Poly w1;
  for (int n = 0; n < kN; ++n) w1.c[n] = UseHint(Freeze(w.c[n]), h.c[n]);
  PackW1(out, w1);
}

constexpr Kernels kPortable = {
    .path = Path::kPortable,
    .keccak = KeccakF1600Portable,
    .ntt = NTT,
    .invNtt = InvNTTToMont,
    .dot = dot,
    .pointwise = PointwiseMontgomery,
    .reduce = ReducePoly,
    .expandA = expandA,
    .sampleRow = sampleRow,
    .expandS = expandS,
    .expandMask = expandMask,
    .packHighBits = packHighBits,
    .addCheckNorm = addCheckNorm,
    .subLowBitsCheck = subLowBitsCheck,
    .makeHint = makeHint,
    .checkNorm = ExceedsNorm,
    .useHintPack = useHintPack,
};

// Looks up the table without asking whether the CPU can run it; PathAvailable joins both tests.
const Kernels* kernelsOf(Path path) {
  switch (path) {
    case Path::kPortable:
      return &kPortable;
    case Path::kAvx2:
      return Avx2Kernels();
    case Path::kAvx512:
      return Avx512Kernels();
  }
  return nullptr;
}

bool cpuRuns(Path path) {
  switch (path) {
    case Path::kPortable:
      return true;
    case Path::kAvx2:
      return cpu::HaveAVX2BMI();
    case Path::kAvx512:
      return cpu::HaveAVX512();
  }
  return false;
}

// Later entries win, so the list must run from slower to faster.
const Kernels* chooseAtStart() {
  Path best = Path::kPortable;
  for (Path p : {Path::kAvx2, Path::kAvx512}) {
    if (PathAvailable(p)) best = p;
  }
  return kernelsOf(best);
}

// The static inside the function is set up on first use, so the choice is ready even for a call
// made during another file's static initialisation.
std::atomic<const Kernels*>& activeSlot() {
  static std::atomic<const Kernels*> slot{chooseAtStart()};
  return slot;
}

}  // namespace

const Kernels& PortableKernels() {
  return kPortable;
}

// The acquire load pairs with the release store in UsePath.
const Kernels& ActiveKernels() {
  return *activeSlot().load(std::memory_order_acquire);
}

std::string_view PathName(Path path) {
  switch (path) {
    case Path::kPortable:
      return "portable";
    case Path::kAvx2:
      return "avx2";
    case Path::kAvx512:
      return "avx512";
  }
  return "unknown";
}

std::optional<Path> PathFromName(std::string_view name) {
  for (Path p : {Path::kPortable, Path::kAvx2, Path::kAvx512}) {
    if (PathName(p) == name) return p;
  }
  return std::nullopt;
}

bool PathAvailable(Path path) {
  return kernelsOf(path) != nullptr && cpuRuns(path);
}

Path ActivePath() {
  return ActiveKernels().path;
}

bool UsePath(Path path) {
  if (!PathAvailable(path)) return false;
  activeSlot().store(kernelsOf(path), std::memory_order_release);
  return true;
}

void PreferPath(std::string_view name) {
  auto wanted = PathFromName(name);
  if (!wanted) return;
  // A path this CPU lacks gives the best one below it.
  while (!PathAvailable(*wanted)) wanted = Path(int(*wanted) - 1);
  // Relies on the enum running from slowest to fastest. The loop above stops at kPortable at the
  // latest. Asking for avx512 on a CPU with only AVX2 ends at kAvx2, which is not below an active
  // kAvx2, so nothing changes.
  if (int(*wanted) < int(ActivePath())) UsePath(*wanted);
}

}  // namespace sealwick::mldsa
