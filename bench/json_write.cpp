// SPDX-License-Identifier: Apache-2.0
// Throughput of the JSON string writer in every style, beside OpenSSL's
// EVP_EncodeBlock over the same bytes in the same run. A file body crosses
// the writer as one Base64 string right after being Base64-encoded, so the
// writer should never be the slower of the two. Two inputs: 256 MiB of Base64
// text (the bundle's content) and 64 MiB of mixed-script text (ASCII, Latin,
// CJK, emoji, with some < > & and control bytes) that exercises the escape
// and UTF-8 paths.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"

namespace {

using namespace sealwick;

const std::string& base64Input() {
  static const std::string text = [] {
    constexpr size_t kSize = size_t{256} << 20;
    std::vector<unsigned char> raw(kSize / 4 * 3);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i + 8 <= raw.size(); i += 8) {
      uint64_t r = rng();
      std::memcpy(&raw[i], &r, 8);
    }
    std::string out(kSize + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.data(),
                            static_cast<int>(raw.size()));
    out.resize(static_cast<size_t>(n));
    return out;
  }();
  return text;
}

const std::string& mixedInput() {
  static const std::string text = [] {
    constexpr size_t kSize = size_t{64} << 20;
    // Words of different scripts, picked at random; now and then a special
    // character that every style escapes or that the HTML styles escape.
    const std::vector<std::string> words = {
        "the ",
        "quick ",
        "brown ",
        "signature ",
        "document ",
        "verification ",
        "caf\xC3\xA9 ",
        "na\xC3\xAFve ",
        "\xC3\x9C"
        "bergr\xC3\xB6\xC3\x9F"
        "e ",
        "\xE6\x96\x87\xE6\x9B\xB8 ",
        "\xE7\xBD\xB2\xE5\x90\x8D\xE3\x81\x99\xE3\x82\x8B ",
        "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ",
        "\xD0\xBF\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C ",
        "\xF0\x9F\x94\x8F ",
        "\xF0\x9F\x93\x84\xE2\x9C\x85 ",
    };
    const std::vector<std::string> specials = {"<", ">", "&", "\n", "\t", "\"", "\\", "\x01"};
    std::mt19937 rng(2);
    std::string out;
    out.reserve(kSize + 64);
    while (out.size() < kSize) {
      out += words[rng() % words.size()];
      if (rng() % 16 == 0) out += specials[rng() % specials.size()];
    }
    out.resize(kSize);
    // Cut at a character boundary so the text stays valid UTF-8.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return out;
  }();
  return text;
}

const std::string& input(int which) {
  return which == 0 ? base64Input() : mixedInput();
}

void BM_Writer(benchmark::State& state, json::Style style) {
  const std::string& in = input(static_cast<int>(state.range(0)));
  // Touch the output once so that first-use page faults are not timed.
  std::string out(in.size() * 2, '\0');
  out.clear();
  for (auto _ : state) {
    out.clear();
    json::Writer w(out, style);
    w.String(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(in.size()));
}

void BM_EVP_EncodeBlock(benchmark::State& state) {
  const std::string& in = input(static_cast<int>(state.range(0)));
  std::vector<unsigned char> out(in.size() / 3 * 4 + 8);  // zero-filled: touched
  for (auto _ : state) {
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(in.size()));
}

// Argument 0: the Base64 text; 1: the mixed-script text.
#define SEALWICK_INPUTS \
  ArgNames({"mixed"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2)
BENCHMARK(BM_EVP_EncodeBlock)->SEALWICK_INPUTS;
BENCHMARK_CAPTURE(BM_Writer, canonical, json::kCanonical)->SEALWICK_INPUTS;
BENCHMARK_CAPTURE(BM_Writer, compactHTML, json::kCompactHTML)->SEALWICK_INPUTS;
BENCHMARK_CAPTURE(BM_Writer, indented, json::kIndented)->SEALWICK_INPUTS;
BENCHMARK_CAPTURE(BM_Writer, indentedHTML, json::kIndentedHTML)->SEALWICK_INPUTS;

}  // namespace

BENCHMARK_MAIN();
