// SPDX-License-Identifier: Apache-2.0
// What one file's Ed25519 proofs cost: a signature made the way every file
// used to make it (key objects and context built afresh), with the prepared
// key the signer now keeps for the run, and the same followed by the check of
// the signature under the public key that signing each file once paid for.
// Two signatures per file (payload and manifest).
//   build/bench_proofs --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>

#include "crypto/sign.h"
#include "crypto/verify.h"

namespace {

using sealwick::crypto::Ed25519Key;

// A fixed 64-byte key (seed || public) made with OpenSSL.
std::array<uint8_t, 64> fixedKey() {
  std::array<uint8_t, 64> key{};
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pk(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), 32), EVP_PKEY_free);
  size_t len = 32;
  EVP_PKEY_get_raw_public_key(pk.get(), key.data() + 32, &len);
  return key;
}

// About the size of a payload's canonical JSON.
const std::string kMessage(600, 'm');
std::span<const uint8_t> message() {
  return {reinterpret_cast<const uint8_t*>(kMessage.data()), kMessage.size()};
}

// The former per-signature path: both key objects, a signing context and a
// verifying context made for every signature, and the signature checked.
void BM_PerFile_Rebuilt_SignAndVerify(benchmark::State& state) {
  const auto key = fixedKey();
  for (auto _ : state) {
    for (int proof = 0; proof < 2; ++proof) {
      std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> priv(
          EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), 32), EVP_PKEY_free);
      std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(
          EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data() + 32, 32),
          EVP_PKEY_free);
      std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
      std::array<uint8_t, 64> sig;
      size_t len = sig.size();
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, priv.get());
      EVP_DigestSign(ctx.get(), sig.data(), &len, message().data(), message().size());
      std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> vctx(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
      EVP_DigestVerifyInit(vctx.get(), nullptr, nullptr, nullptr, pub.get());
      const bool ok = EVP_DigestVerify(vctx.get(), sig.data(), sig.size(), message().data(),
                                       message().size()) == 1;
      if (!ok) state.SkipWithError("signature does not verify");
      benchmark::DoNotOptimize(sig);
    }
  }
}
BENCHMARK(BM_PerFile_Rebuilt_SignAndVerify);

// Two proofs a file with a key prepared once, with or without checking each
// signature after it is made.
void perFilePrepared(benchmark::State& state, bool verify) {
  const auto key = fixedKey();
  auto prepared = Ed25519Key::Prepare(key);
  if (!prepared) {
    state.SkipWithError("cannot prepare the key");
    return;
  }
  for (auto _ : state) {
    for (int proof = 0; proof < 2; ++proof) {
      auto sig = (*prepared)->Sign(message());
      if (verify) {
        const bool ok = sig && sealwick::crypto::VerifyEd25519(message(), *sig,
                                                               std::span(key).subspan<32, 32>());
        if (!ok) state.SkipWithError("signature does not verify");
      }
      benchmark::DoNotOptimize(sig);
    }
  }
}

void BM_PerFile_Prepared_Sign(benchmark::State& state) {
  perFilePrepared(state, false);
}
BENCHMARK(BM_PerFile_Prepared_Sign);

void BM_PerFile_Prepared_SignAndVerify(benchmark::State& state) {
  perFilePrepared(state, true);
}
BENCHMARK(BM_PerFile_Prepared_SignAndVerify);

}  // namespace

BENCHMARK_MAIN();
