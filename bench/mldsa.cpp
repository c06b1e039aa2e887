// SPDX-License-Identifier: Apache-2.0
// ML-DSA-44 key generation, signing and verification beside OpenSSL's
// Ed25519 in the same run, once per code path this CPU has (the path is the
// benchmark's name suffix), so that the paths can be compared in one run.
// Signing time depends on the number of rejection rounds, so the
// representative figure is the mean over the fixed message sets under the
// all-zero-seed key (each set is built to need a typical number of rounds in
// total); the second set checks the first. The prepared variant signs the
// first set with a key decoded once, as the signing run does.
#include "mldsa/mldsa.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using namespace sealwick;

const std::vector<uint8_t> kMessage(100, 'm');

// Every ML-DSA benchmark takes the path as its first argument.
void usePath(benchmark::State& state) {
  if (!mldsa::UsePath(mldsa::Path(state.range(0)))) state.SkipWithError("path not available");
}

void BM_MLDSA44_KeyGen(benchmark::State& state) {
  usePath(state);
  std::array<uint8_t, mldsa::kSeedSize> seed{};
  for (auto _ : state) {
    ++seed[0];
    auto keys = mldsa::KeyGenFromSeed(seed);
    benchmark::DoNotOptimize(keys);
  }
}

// Hedged signing of one message: fresh randomness each time, so the rounds
// vary from call to call and the mean converges.
void BM_MLDSA44_Sign(benchmark::State& state) {
  usePath(state);
  const auto keys = *mldsa::KeyGen();
  for (auto _ : state) {
    auto sig = mldsa::Sign(keys.privateKey, kMessage);
    benchmark::DoNotOptimize(sig);
  }
}

void BM_MLDSA44_Verify(benchmark::State& state) {
  usePath(state);
  const auto keys = *mldsa::KeyGen();
  const auto sig = *mldsa::Sign(keys.privateKey, kMessage);
  for (auto _ : state) {
    bool ok = mldsa::Verify(keys.publicKey, kMessage, sig);
    benchmark::DoNotOptimize(ok);
  }
}

std::vector<std::string> loadMessages(const char* name) {
  std::ifstream in(std::string(SEALWICK_TESTDATA_DIR) + "/mldsa44/cctv/" + name);
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  std::vector<std::string> out;
  if (doc.is_array()) {
    for (const auto& m : doc) out.push_back(m.get<std::string>());
  }
  return out;
}

std::span<const uint8_t> bytes(const std::string& m) {
  return std::span(reinterpret_cast<const uint8_t*>(m.data()), m.size());
}

void signMessageSet(benchmark::State& state, const char* file, bool prepared) {
  usePath(state);
  const auto messages = loadMessages(file);
  if (messages.empty()) {
    state.SkipWithError("message file missing");
    return;
  }
  const std::array<uint8_t, mldsa::kSeedSize> zero{};
  const auto keys = mldsa::KeyGenFromSeed(zero);
  auto key = mldsa::SigningKey::Prepare(keys.privateKey);
  if (!key) {
    state.SkipWithError("key does not prepare");
    return;
  }
  for (auto _ : state) {
    for (const auto& m : messages) {
      auto sig = prepared ? key->SignDeterministic(bytes(m))
                          : mldsa::SignDeterministic(keys.privateKey, bytes(m));
      benchmark::DoNotOptimize(sig);
    }
  }
  state.counters["messages"] = double(messages.size());
  state.counters["per_sig"] =
      benchmark::Counter(double(state.iterations() * messages.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MLDSA44_SignMessageSet(benchmark::State& state) {
  signMessageSet(state, "benchmark-messages-ML-DSA-44.json", false);
}

void BM_MLDSA44_SignMessageSetAlt(benchmark::State& state) {
  signMessageSet(state, "benchmark-messages-ML-DSA-44.alt.json", false);
}

void BM_MLDSA44_SignMessageSetPrepared(benchmark::State& state) {
  signMessageSet(state, "benchmark-messages-ML-DSA-44.json", true);
}

// Verification under a prepared key (the matrix already expanded), as the
// signing run checks each signature.
void BM_MLDSA44_VerifyPrepared(benchmark::State& state) {
  usePath(state);
  const auto keys = *mldsa::KeyGen();
  const auto key = *mldsa::SigningKey::Prepare(keys.privateKey);
  const auto sig = *key.Sign(kMessage);
  for (auto _ : state) {
    bool ok = key.Verify(kMessage, sig);
    benchmark::DoNotOptimize(ok);
  }
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey ed25519Key() {
  std::array<uint8_t, 32> seed;
  RAND_bytes(seed.data(), int(seed.size()));
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

std::vector<uint8_t> ed25519Sign(EVP_PKEY* key) {
  MdCtx ctx(EVP_MD_CTX_new());
  std::vector<uint8_t> sig(64);
  size_t len = sig.size();
  if (EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key, nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, kMessage.data(), kMessage.size()) != 1) {
    sig.clear();
  }
  return sig;
}

void BM_Ed25519_Sign(benchmark::State& state) {
  const Pkey key = ed25519Key();
  for (auto _ : state) {
    auto sig = ed25519Sign(key.get());
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_Ed25519_Sign);

void BM_Ed25519_Verify(benchmark::State& state) {
  const Pkey key = ed25519Key();
  const auto sig = ed25519Sign(key.get());
  for (auto _ : state) {
    MdCtx ctx(EVP_MD_CTX_new());
    const bool ok =
        EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(),
                                nullptr) == 1 &&
        EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), kMessage.data(), kMessage.size()) == 1;
    if (!ok) state.SkipWithError("Ed25519 verification failed");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Ed25519_Verify);

void registerPathBenchmarks() {
  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&);
    bool millis;
  };
  const Entry entries[] = {
      {"BM_MLDSA44_KeyGen", BM_MLDSA44_KeyGen, false},
      {"BM_MLDSA44_Sign", BM_MLDSA44_Sign, false},
      {"BM_MLDSA44_Verify", BM_MLDSA44_Verify, false},
      {"BM_MLDSA44_VerifyPrepared", BM_MLDSA44_VerifyPrepared, false},
      {"BM_MLDSA44_SignMessageSet", BM_MLDSA44_SignMessageSet, true},
      {"BM_MLDSA44_SignMessageSetAlt", BM_MLDSA44_SignMessageSetAlt, true},
      {"BM_MLDSA44_SignMessageSetPrepared", BM_MLDSA44_SignMessageSetPrepared, true},
  };
  for (const Entry& e : entries) {
    for (mldsa::Path path : {mldsa::Path::kPortable, mldsa::Path::kAvx2, mldsa::Path::kAvx512}) {
      if (!mldsa::PathAvailable(path)) continue;
      const std::string name = std::string(e.name) + "/" + std::string(mldsa::PathName(path));
      auto* b = benchmark::RegisterBenchmark(name.c_str(), e.fn)->Arg(int(path));
      b->ArgNames({""});
      if (e.millis) b->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerPathBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
