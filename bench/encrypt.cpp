// SPDX-License-Identifier: Apache-2.0
// The two hot loops of sealing a file, in memory so the disk doesn't blur
// them: Base64 of the file body (our bulk encoder beside OpenSSL's
// EVP_EncodeBlock on the same bytes) and AES-256-GCM through the streaming
// sealer at several chunk sizes. The whole-file comparison against age is
// tools/bench-encrypt.sh.
#include "crypto/encrypt.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "encoding/base64.h"

namespace {

using namespace sealwick;

constexpr size_t kInput = size_t{96} << 20;  // a multiple of 3

const std::vector<uint8_t>& input() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kInput);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= d.size(); i += 8) {
      uint64_t r = rng();
      std::memcpy(&d[i], &r, 8);
    }
    return d;
  }();
  return data;
}

// Chunked like the sealer: 768 KiB of input per call.
void BM_Base64Bulk(benchmark::State& state) {
  const auto& in = input();
  std::vector<char> out(encoding::Base64EncodedLength(in.size()));
  constexpr size_t kChunk = 768 << 10;
  for (auto _ : state) {
    size_t o = 0;
    for (size_t i = 0; i < in.size(); i += kChunk) {
      o += encoding::Base64EncodeTo(std::span(in.data() + i, std::min(kChunk, in.size() - i)),
                                    out.data() + o);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64Bulk)->Unit(benchmark::kMillisecond);

void BM_EVPEncodeBlock(benchmark::State& state) {
  const auto& in = input();
  std::vector<unsigned char> out(encoding::Base64EncodedLength(in.size()) + 1);
  constexpr size_t kChunk = 768 << 10;
  for (auto _ : state) {
    size_t o = 0;
    for (size_t i = 0; i < in.size(); i += kChunk) {
      const size_t n = std::min(kChunk, in.size() - i);
      o += static_cast<size_t>(EVP_EncodeBlock(out.data() + o, in.data() + i, static_cast<int>(n)));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_EVPEncodeBlock)->Unit(benchmark::kMillisecond);

// AES-256-GCM in place, chunk size as the argument.
void BM_SealerChunk(benchmark::State& state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> buf(input().begin(), input().end());
  crypto::X25519PublicKey recipient{};
  recipient[0] = 9;  // the base point: a valid key
  for (auto _ : state) {
    auto sealer = crypto::Sealer::New(recipient);
    if (!sealer) {
      state.SkipWithError("sealer");
      return;
    }
    for (size_t i = 0; i < buf.size(); i += chunk) {
      const size_t n = std::min(chunk, buf.size() - i);
      if (!sealer->Update(std::span(buf.data() + i, n), buf.data() + i)) {
        state.SkipWithError("update");
        return;
      }
    }
    benchmark::DoNotOptimize(sealer->Final());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_SealerChunk)
    ->Arg(16 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
