// SPDX-License-Identifier: Apache-2.0
// Coverage for libFuzzer from g++'s instrumentation. g++ calls
// __sanitizer_cov_trace_pc() at the start of every basic block; libFuzzer
// wants a module of 8-bit counters (one per block) and a table with the PC of
// each counter. Blocks are not numbered at compile time here, so each
// calling address is hashed to a counter slot, and the slot's PC is filled
// in when the block first runs (libFuzzer reads the table only for counters
// that are set). With far more slots than blocks, collisions are rare and
// only merge two blocks into one feature.
//
// g++ also emits floating-point comparison hooks, which libFuzzer does not
// implement; they are empty here.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

namespace {

constexpr int kSlotBits = 18;
constexpr size_t kSlots = size_t{1} << kSlotBits;

alignas(64) uint8_t counters[kSlots];
// Pairs of (PC, flags), as libFuzzer's PC table has them.
alignas(64) uintptr_t pcTable[2 * kSlots];

__attribute__((constructor)) void registerModule() {
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pcTable, pcTable + 2 * kSlots);
}

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  // Fibonacci hashing: the top bits of the product spread nearby addresses.
  const size_t slot = static_cast<size_t>((pc * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
  ++counters[slot];
  pcTable[2 * slot] = pc;
}

extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
