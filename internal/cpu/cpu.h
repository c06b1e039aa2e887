// SPDX-License-Identifier: Apache-2.0
// What the processor can run, asked once per process: the one place that
// chooses between the portable code and the AVX2 and AVX-512 kernels.
#pragma once

namespace sealwick::cpu {

// AVX2 (false off x86-64).
bool HaveAVX2();
// AVX2 with BMI1 and BMI2.
bool HaveAVX2BMI();
// The above with AVX-512F and AVX-512VL.
bool HaveAVX512();

}  // namespace sealwick::cpu
