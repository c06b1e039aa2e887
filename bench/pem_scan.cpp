// SPDX-License-Identifier: Apache-2.0
// Finding the first PEM block in hostile text: N bytes of "-----BEGIN X-----"
// lines with no END line, and the same lines before one real block. A scan
// that restarts at each BEGIN line reads the rest of the text every time and
// grows with the square of N; ours reads each line once. The reported
// complexity (Google Benchmark's fit over the sizes) should say O(N).
//
//   build/bench_pem_scan --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <string>

#include "pemio/pemio.h"

namespace {

std::string beginLines(size_t bytes) {
  const std::string line = "-----BEGIN PRIVATE KEY-----\n";
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes) out += line;
  return out;
}

void BM_BeginLinesWithoutEnd(benchmark::State& state) {
  const std::string text = beginLines(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    sealwick::pemio::Block block;
    benchmark::DoNotOptimize(sealwick::pemio::DecodeFirstBlock(text, block));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BeginLinesWithoutEnd)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->Complexity();

void BM_BeginLinesBeforeABlock(benchmark::State& state) {
  const std::string text = beginLines(static_cast<size_t>(state.range(0))) +
                           "-----BEGIN PUBLIC KEY-----\n"
                           "MCowBQYDK2VuAyEA3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=\n"
                           "-----END PUBLIC KEY-----\n";
  for (auto _ : state) {
    sealwick::pemio::Block block;
    if (!sealwick::pemio::DecodeFirstBlock(text, block)) state.SkipWithError("no block found");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BeginLinesBeforeABlock)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
