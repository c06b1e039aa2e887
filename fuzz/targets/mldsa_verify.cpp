// SPDX-License-Identifier: Apache-2.0
// ML-DSA-44 verification of signatures, keys and messages changed by the
// input. Exactly the unchanged triple verifies: any change to the signature,
// the public key or the message is refused (anything else would be a
// forgery or a malleable signature), on every code path the CPU has, with
// the key prepared once as with the plain call. Mode byte 0 applies the
// input as XOR patches (two offset bytes, one mask byte each) to the
// concatenation signature || public key || message; mode 1 takes the input
// whole as the signature.
#include <algorithm>
#include <array>

#include "harness.h"
#include "mldsa/mldsa.h"

using namespace sealwick;

namespace {

struct Fixture {
  mldsa::KeyPair keys;
  std::vector<uint8_t> message;
  std::vector<uint8_t> signature;
  std::vector<mldsa::Path> paths;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    std::array<uint8_t, mldsa::kSeedSize> seed{};
    seed.fill(0x5e);
    out.keys = mldsa::KeyGenFromSeed(seed);
    const std::string_view text = "manifest bytes signed by a profile's post-quantum key";
    out.message.assign(text.begin(), text.end());
    auto sig = mldsa::SignDeterministic(out.keys.privateKey, out.message);
    if (!sig) fuzz::Fail("signing failed");
    out.signature = *sig;
    for (mldsa::Path p : {mldsa::Path::kPortable, mldsa::Path::kAvx2, mldsa::Path::kAvx512}) {
      if (mldsa::PathAvailable(p)) out.paths.push_back(p);
    }
    return out;
  }();
  return f;
}

bool verifyEverywhere(std::span<const uint8_t> pub, std::span<const uint8_t> msg,
                      std::span<const uint8_t> sig, bool samePub) {
  const Fixture& f = fixture();
  const mldsa::Path before = mldsa::ActivePath();
  std::optional<bool> answer;
  for (mldsa::Path p : f.paths) {
    fuzz::Check(mldsa::UsePath(p), "code path not usable");
    const bool ok = mldsa::Verify(pub, msg, sig);
    if (answer && *answer != ok) {
      fuzz::Fail("code paths disagree", std::string(mldsa::PathName(p)));
    }
    answer = ok;
  }
  mldsa::UsePath(before);
  if (samePub) {
    static const auto prepared = mldsa::SigningKey::Prepare(fixture().keys.privateKey);
    fuzz::Check(prepared.has_value(), "key does not prepare");
    fuzz::Check(prepared->Verify(msg, sig) == *answer, "prepared key disagrees");
  }
  return *answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = fixture();
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();

  if (mode & 1) {
    const std::string_view raw = in.Rest();
    const std::span<const uint8_t> sig = fuzz::AsBytes(raw);
    const bool same = std::ranges::equal(sig, f.signature);
    if (verifyEverywhere(f.keys.publicKey, f.message, sig, true) != same) {
      fuzz::Fail(same ? "the signature does not verify" : "a foreign signature verifies");
    }
    return 0;
  }

  std::vector<uint8_t> all = f.signature;
  all.insert(all.end(), f.keys.publicKey.begin(), f.keys.publicKey.end());
  all.insert(all.end(), f.message.begin(), f.message.end());
  const std::vector<uint8_t> original = all;
  while (!in.Empty()) {
    const size_t at = static_cast<size_t>(in.Bits(2)) % all.size();
    all[at] ^= in.Byte();
  }
  const bool changed = all != original;
  const auto sig = std::span(all).first(mldsa::kSignatureSize);
  const auto pub = std::span(all).subspan(mldsa::kSignatureSize, mldsa::kPublicKeySize);
  const auto msg = std::span(all).subspan(mldsa::kSignatureSize + mldsa::kPublicKeySize);
  const bool samePub = std::ranges::equal(pub, f.keys.publicKey);
  if (verifyEverywhere(pub, msg, sig, samePub) == changed) {
    fuzz::Fail(changed ? "a changed signature, key or message verifies"
                       : "the unchanged signature does not verify");
  }
  return 0;
}
