// Recomputing an ML-DSA-44 public key from a packed private key: the key
// file holds no public key, yet a signature should be checked before it
// leaves the program. t = A*s1 + s2 is rebuilt, its high bits packed with
// rho, and the result must hash to the tr stored in the private key.
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "mldsa/encoding.h"
#include "mldsa/field.h"
#include "mldsa/mldsa.h"
#include "mldsa/sample.h"
#include "mldsa/shake.h"

namespace sealwick::mldsa {
namespace {

// Private key layout: rho || K || tr || s1 || s2 || t0.
constexpr size_t kRho = 32, kKey = 32, kTr = 64;
constexpr size_t kS1 = kRho + kKey + kTr;
constexpr size_t kS2 = kS1 + mldsa::kL * mldsa::kEtaBytes;
static_assert(kS2 + mldsa::kK * mldsa::kEtaBytes + mldsa::kK * mldsa::kT0Bytes ==
              mldsa::kPrivateKeySize);

struct DeriveState {
  ~DeriveState() { OPENSSL_cleanse(this, sizeof(*this)); }
  mldsa::Matrix a;
  mldsa::PolyVecL s1Hat;
  mldsa::PolyVecK s2;
  mldsa::Poly t;
  uint8_t tr[kTr];
};

}  // namespace

errors::Result<std::vector<uint8_t>> PublicKeyFromPrivateKey(std::span<const uint8_t> sk) {
  if (sk.size() != mldsa::kPrivateKeySize) {
    return errors::Fail(errors::Errorf("ML-DSA-44 private key is %d bytes, expected %d",
                                       static_cast<int64_t>(sk.size()),
                                       static_cast<int64_t>(mldsa::kPrivateKeySize)));
  }
  auto st = std::make_unique<DeriveState>();
  uint32_t bad = 0;
  for (int j = 0; j < mldsa::kL; ++j)
    bad |= mldsa::UnpackEta(st->s1Hat[j], sk.data() + kS1 + j * mldsa::kEtaBytes);
  for (int i = 0; i < mldsa::kK; ++i)
    bad |= mldsa::UnpackEta(st->s2[i], sk.data() + kS2 + i * mldsa::kEtaBytes);
  if (bad != 0) return errors::Fail(errors::Plain("malformed ML-DSA-44 private key"));

  const std::span<const uint8_t, kRho> rho(sk.data(), kRho);
  mldsa::ExpandA(st->a, rho);
  for (auto& p : st->s1Hat) mldsa::NTT(p);

  std::vector<uint8_t> pk(mldsa::kPublicKeySize);
  std::memcpy(pk.data(), rho.data(), kRho);
  for (int i = 0; i < mldsa::kK; ++i) {
    mldsa::Poly& t = st->t;
    t.c.fill(0);
    for (int j = 0; j < mldsa::kL; ++j) mldsa::PointwiseAccumulate(t, st->a[i][j], st->s1Hat[j]);
    mldsa::ReducePoly(t);
    mldsa::InvNTTToMont(t);
    for (int n = 0; n < mldsa::kN; ++n) {
      int32_t low = 0;
      t.c[n] = mldsa::Power2Round(mldsa::Freeze(t.c[n] + st->s2[i].c[n]), &low);
    }
    mldsa::PackT1(pk.data() + kRho + i * mldsa::kT1Bytes, t);
  }

  mldsa::Shake256 h;
  h.Absorb(pk);
  h.Squeeze(st->tr);
  if (CRYPTO_memcmp(st->tr, sk.data() + kRho + kKey, kTr) != 0) {
    return errors::Fail(errors::Plain("ML-DSA-44 private key does not match its public-key hash"));
  }
  return pk;
}

}  // namespace sealwick::mldsa
