// SPDX-License-Identifier: Apache-2.0
// Four Keccak-f[1600] states side by side, one 64-bit lane of each state per
// 256-bit word: word i holds lane i of states 0 to 3. Four SHAKE streams of
// the same length advance together, which is how the matrix, the masks and
// the secret vectors are drawn (four polynomials at a time).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sealwick::mldsa {

struct alignas(32) KeccakX4State {
  uint64_t lanes[25][4];
};

using KeccakX4Permute = void (*)(KeccakX4State& state);

// The AVX2 permutation; the AVX-512 one uses the same layout and adds
// single-instruction rotations and three-input logic.
void KeccakX4Avx2(KeccakX4State& state);
void KeccakX4Avx512(KeccakX4State& state);

}  // namespace sealwick::mldsa
