// SPDX-License-Identifier: Apache-2.0
#include "cpu/cpu.h"

namespace sealwick::cpu {

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

struct features {
  bool avx2, bmi, avx512;
};

// The static is filled by the first call, and C++ makes that initialisation safe across threads;
// later calls only read it.
const features& detected() {
  static const features f = [] {
    // Fills the CPU data that the checks below read, in case this runs before the runtime's own
    // constructors.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    const bool bmi = __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
    const bool avx512 =
        __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
    return features{avx2, bmi, avx512};
  }();
  return f;
}

}  // namespace

bool HaveAVX2() {
  return detected().avx2;
}
bool HaveAVX2BMI() {
  return detected().avx2 && detected().bmi;
}
// AVX-512F and VL without BMI2 still give false.
bool HaveAVX512() {
  return HaveAVX2BMI() && detected().avx512;
}

#else

bool HaveAVX2() {
  return false;
}
bool HaveAVX2BMI() {
  return false;
}
bool HaveAVX512() {
  return false;
}

#endif

}  // namespace sealwick::cpu
