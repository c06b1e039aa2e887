// SPDX-License-Identifier: Apache-2.0
// The four-way Keccak permutation with AVX-512 on 256-bit registers: a
// rotation is one instruction instead of two shifts and an or, and the
// three-input logic instruction does theta's five-way xor in two steps and
// chi's and-not-xor in one. The rest of the AVX-512 path is the AVX2 code:
// the transforms are bound by 32x32-bit multiplies, and sixteen lanes are
// left for when a measurement shows them paying on the cores we run on.
#include "mldsa/keccak4.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl")

namespace sealwick::mldsa {

#define ROL(x, n) _mm256_rol_epi64((x), (n))
#define XOR5(a, b, c, d, e) \
  _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(a, b, c, 0x96), d, e, 0x96)
#define CHI(a, b, c) _mm256_ternarylogic_epi64((a), (b), (c), 0xd2)
#define KECCAK_X4_NAME KeccakX4Avx512
#include "mldsa/keccak4_rounds.inc"
#undef KECCAK_X4_NAME
#undef CHI
#undef XOR5
#undef ROL

}  // namespace sealwick::mldsa

#pragma GCC pop_options

#endif
