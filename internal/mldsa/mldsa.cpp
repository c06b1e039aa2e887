// ML-DSA-44 key generation, signing and verification over the field, sampler
// and encoding layers. Signing decodes the private key, expands the matrix
// once and then runs the rejection loop; every secret intermediate lives in
// one heap workspace that is wiped on every return path. Verification streams
// the matrix a row at a time, since it uses each entry only once.
#include "mldsa/mldsa.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>

#include "mldsa/encoding.h"
#include "mldsa/field.h"
#include "mldsa/sample.h"
#include "mldsa/shake.h"

namespace sealwick::mldsa {
namespace {

constexpr size_t kRhoSize = 32;
constexpr size_t kKeySize = 32;
constexpr size_t kTrSize = 64;
constexpr size_t kMuSize = 64;
constexpr size_t kCTildeSize = 32;

// Private key layout: rho || K || tr || s1 || s2 || t0.
constexpr size_t kSkS1 = kRhoSize + kKeySize + kTrSize;
constexpr size_t kSkS2 = kSkS1 + kL * kEtaBytes;
constexpr size_t kSkT0 = kSkS2 + kK * kEtaBytes;
static_assert(kSkT0 + kK * kT0Bytes == kPrivateKeySize);
static_assert(kRhoSize + kK * kT1Bytes == kPublicKeySize);
static_assert(kCTildeSize + kL * kZBytes + kHintBytes == kSignatureSize);

// M' as consecutive pieces (framing bytes, context, message), hashed in order
// so that framing never copies the message.
using Parts = std::span<const std::span<const uint8_t>>;

errors::Status randomBytes(std::span<uint8_t> out) {
  if (RAND_priv_bytes(out.data(), int(out.size())) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
    return errors::Fail(errors::Wrap(errors::Plain(buf), "failed to read random bytes"));
  }
  return {};
}

// Workspaces hold only plain arrays and wipe themselves when they go.
struct KeyGenState {
  ~KeyGenState() { OPENSSL_cleanse(this, sizeof(*this)); }
  uint8_t expanded[kRhoSize + 64 + kKeySize];
  Matrix a;
  PolyVecL s1, s1Hat;
  PolyVecK s2, t, t0;
};

KeyPair keyGenInternal(std::span<const uint8_t, kSeedSize> xi) {
  auto st = std::make_unique<KeyGenState>();
  {
    Shake256 h;
    h.Absorb(xi);
    const uint8_t dims[2] = {kK, kL};
    h.Absorb(dims);
    h.Squeeze(st->expanded);
  }
  const std::span<const uint8_t, kRhoSize> rho(st->expanded, kRhoSize);
  const std::span<const uint8_t, 64> rhoPrime(st->expanded + kRhoSize, 64);
  const uint8_t* key = st->expanded + kRhoSize + 64;

  ExpandA(st->a, rho);
  ExpandS(st->s1, st->s2, rhoPrime);
  for (int j = 0; j < kL; ++j) {
    st->s1Hat[j] = st->s1[j];
    NTT(st->s1Hat[j]);
  }

  KeyPair keys;
  keys.publicKey.resize(kPublicKeySize);
  keys.privateKey.resize(kPrivateKeySize);
  uint8_t* pk = keys.publicKey.data();
  uint8_t* sk = keys.privateKey.data();
  std::memcpy(pk, rho.data(), kRhoSize);
  for (int i = 0; i < kK; ++i) {
    Poly& t = st->t[i];
    t.c.fill(0);
    for (int j = 0; j < kL; ++j) PointwiseAccumulate(t, st->a[i][j], st->s1Hat[j]);
    ReducePoly(t);
    InvNTTToMont(t);
    for (int n = 0; n < kN; ++n) {
      const int32_t v = Freeze(t.c[n] + st->s2[i].c[n]);
      t.c[n] = Power2Round(v, &st->t0[i].c[n]);  // t now holds t1
    }
    PackT1(pk + kRhoSize + i * kT1Bytes, t);
  }

  std::memcpy(sk, rho.data(), kRhoSize);
  std::memcpy(sk + kRhoSize, key, kKeySize);
  {
    Shake256 h;
    h.Absorb(keys.publicKey);
    h.Squeeze(std::span(sk + kRhoSize + kKeySize, kTrSize));
  }
  for (int j = 0; j < kL; ++j) PackEta(sk + kSkS1 + j * kEtaBytes, st->s1[j]);
  for (int i = 0; i < kK; ++i) PackEta(sk + kSkS2 + i * kEtaBytes, st->s2[i]);
  for (int i = 0; i < kK; ++i) PackT0(sk + kSkT0 + i * kT0Bytes, st->t0[i]);
  return keys;
}

struct SignState {
  ~SignState() { OPENSSL_cleanse(this, sizeof(*this)); }
  uint8_t rho[kRhoSize], key[kKeySize], tr[kTrSize], mu[kMuSize], rhoPrimePrime[64];
  uint8_t cTilde[kCTildeSize];
  uint8_t w1Packed[kK * kW1Bytes];
  Matrix a;
  PolyVecL s1Hat, y, yHat, z;
  PolyVecK s2Hat, t0Hat, w, wcs2, h;
  Poly c, cHat, tmp;
};

// Fills the transformed secret vectors from a private key; false when a
// short coefficient is out of range.
bool decodePrivateKey(SignState& st, std::span<const uint8_t> sk) {
  const uint8_t* p = sk.data();
  std::memcpy(st.rho, p, kRhoSize);
  std::memcpy(st.key, p + kRhoSize, kKeySize);
  std::memcpy(st.tr, p + kRhoSize + kKeySize, kTrSize);
  uint32_t bad = 0;
  for (int j = 0; j < kL; ++j) bad |= UnpackEta(st.s1Hat[j], p + kSkS1 + j * kEtaBytes);
  for (int i = 0; i < kK; ++i) bad |= UnpackEta(st.s2Hat[i], p + kSkS2 + i * kEtaBytes);
  for (int i = 0; i < kK; ++i) UnpackT0(st.t0Hat[i], p + kSkT0 + i * kT0Bytes);
  for (auto& v : st.s1Hat) NTT(v);
  for (auto& v : st.s2Hat) NTT(v);
  for (auto& v : st.t0Hat) NTT(v);
  return bad == 0;
}

// c * v for a transformed v, back in the plain domain as exact small integers
// (the products here stay far below q/2).
void challengeProduct(Poly& out, const Poly& cHat, const Poly& vHat) {
  PointwiseMontgomery(out, cHat, vHat);
  ReducePoly(out);
  InvNTTToMont(out);
  ReducePoly(out);
}

inline int32_t differs(int32_t a, int32_t b) {
  const uint32_t d = uint32_t(a ^ b);
  return int32_t((d | (0u - d)) >> 31);
}

errors::Result<std::vector<uint8_t>> signInternal(std::span<const uint8_t> sk, Parts messagePrime,
                                                  std::span<const uint8_t, kRandomSize> rnd) {
  if (sk.size() != kPrivateKeySize) {
    return errors::Fail(
        errors::Newf("ML-DSA-44 private key is %d bytes, expected %d", sk.size(), kPrivateKeySize));
  }
  auto st = std::make_unique<SignState>();
  if (!decodePrivateKey(*st, sk)) {
    return errors::Fail(errors::New("ML-DSA-44 private key has out-of-range coefficients"));
  }
  ExpandA(st->a, std::span<const uint8_t, kRhoSize>(st->rho));
  {
    Shake256 h;
    h.Absorb(st->tr);
    for (const auto part : messagePrime) h.Absorb(part);
    h.Squeeze(st->mu);
  }
  {
    Shake256 h;
    h.Absorb(st->key);
    h.Absorb(rnd);
    h.Absorb(st->mu);
    h.Squeeze(st->rhoPrimePrime);
  }

  // kappa is encoded in two bytes; running out of it is astronomically
  // unlikely but must not wrap around and reuse a mask.
  for (uint32_t kappa = 0; kappa + kL - 1 <= 0xffff; kappa += kL) {
    ExpandMask(st->y, std::span<const uint8_t, 64>(st->rhoPrimePrime), uint16_t(kappa));
    for (int j = 0; j < kL; ++j) {
      st->yHat[j] = st->y[j];
      NTT(st->yHat[j]);
    }
    for (int i = 0; i < kK; ++i) {
      Poly& w = st->w[i];
      w.c.fill(0);
      for (int j = 0; j < kL; ++j) PointwiseAccumulate(w, st->a[i][j], st->yHat[j]);
      ReducePoly(w);
      InvNTTToMont(w);
      FreezePoly(w);
      for (int n = 0; n < kN; ++n) st->tmp.c[n] = HighBits(w.c[n]);
      PackW1(st->w1Packed + i * kW1Bytes, st->tmp);
    }
    {
      Shake256 h;
      h.Absorb(st->mu);
      h.Absorb(st->w1Packed);
      h.Squeeze(st->cTilde);
    }
    SampleInBall(st->c, st->cTilde);
    st->cHat = st->c;
    NTT(st->cHat);

    uint32_t reject = 0;
    for (int j = 0; j < kL; ++j) {
      Poly& z = st->z[j];
      challengeProduct(z, st->cHat, st->s1Hat[j]);
      for (int n = 0; n < kN; ++n) z.c[n] += st->y[j].c[n];
      reject |= ExceedsNorm(z, kGamma1 - kBeta);
    }
    for (int i = 0; i < kK; ++i) {
      challengeProduct(st->tmp, st->cHat, st->s2Hat[i]);
      for (int n = 0; n < kN; ++n) {
        int32_t low = 0;
        st->wcs2[i].c[n] = Freeze(st->w[i].c[n] - st->tmp.c[n]);
        Decompose(st->wcs2[i].c[n], &low);
        st->tmp.c[n] = low;
      }
      reject |= ExceedsNorm(st->tmp, kGamma2 - kBeta);
    }
    int32_t hints = 0;
    for (int i = 0; i < kK; ++i) {
      challengeProduct(st->tmp, st->cHat, st->t0Hat[i]);
      reject |= ExceedsNorm(st->tmp, kGamma2);
      for (int n = 0; n < kN; ++n) {
        const int32_t r = st->wcs2[i].c[n];
        const int32_t bit = differs(HighBits(Freeze(r + st->tmp.c[n])), HighBits(r));
        st->h[i].c[n] = bit;
        hints += bit;
      }
    }
    reject |= uint32_t(kOmega - hints) >> 31;
    if (reject != 0) continue;

    std::vector<uint8_t> sig(kSignatureSize);
    std::memcpy(sig.data(), st->cTilde, kCTildeSize);
    for (int j = 0; j < kL; ++j) PackZ(sig.data() + kCTildeSize + j * kZBytes, st->z[j]);
    PackHint(sig.data() + kCTildeSize + kL * kZBytes, st->h);
    return sig;
  }
  return errors::Fail(errors::New("ML-DSA-44 signing found no acceptable signature"));
}

struct VerifyState {
  uint8_t tr[kTrSize], mu[kMuSize], cTilde[kCTildeSize], w1Packed[kK * kW1Bytes];
  PolyVecL zHat;
  PolyVecK h;
  Poly aij, c, cHat, t1Hat, w;
};

bool verifyInternal(std::span<const uint8_t> pk, Parts messagePrime, std::span<const uint8_t> sig) {
  if (pk.size() != kPublicKeySize || sig.size() != kSignatureSize) return false;
  auto st = std::make_unique<VerifyState>();
  const uint8_t* zBytes = sig.data() + kCTildeSize;
  for (int j = 0; j < kL; ++j) {
    UnpackZ(st->zHat[j], zBytes + j * kZBytes);
    if (ExceedsNorm(st->zHat[j], kGamma1 - kBeta) != 0) return false;
  }
  if (!UnpackHint(st->h, zBytes + kL * kZBytes)) return false;

  {
    Shake256 h;
    h.Absorb(pk);
    h.Squeeze(st->tr);
  }
  {
    Shake256 h;
    h.Absorb(st->tr);
    for (const auto part : messagePrime) h.Absorb(part);
    h.Squeeze(st->mu);
  }
  SampleInBall(st->c, sig.first<kCTildeSize>());
  st->cHat = st->c;
  NTT(st->cHat);
  for (auto& z : st->zHat) NTT(z);

  const auto rho = pk.first<kRhoSize>();
  for (int i = 0; i < kK; ++i) {
    UnpackT1(st->t1Hat, pk.data() + kRhoSize + i * kT1Bytes);
    for (auto& v : st->t1Hat.c) v <<= kD;
    NTT(st->t1Hat);
    PointwiseMontgomery(st->w, st->cHat, st->t1Hat);
    for (auto& v : st->w.c) v = -v;
    for (int j = 0; j < kL; ++j) {
      SampleNTTPoly(st->aij, rho, uint8_t(j), uint8_t(i));
      PointwiseAccumulate(st->w, st->aij, st->zHat[j]);
    }
    ReducePoly(st->w);
    InvNTTToMont(st->w);
    FreezePoly(st->w);
    for (int n = 0; n < kN; ++n) st->w.c[n] = UseHint(st->w.c[n], st->h[i].c[n]);
    PackW1(st->w1Packed + i * kW1Bytes, st->w);
  }
  {
    Shake256 h;
    h.Absorb(st->mu);
    h.Absorb(st->w1Packed);
    h.Squeeze(st->cTilde);
  }
  return CRYPTO_memcmp(st->cTilde, sig.data(), kCTildeSize) == 0;
}

errors::Result<std::vector<uint8_t>> signExternal(std::span<const uint8_t> sk,
                                                  std::span<const uint8_t> message,
                                                  std::span<const uint8_t> context,
                                                  std::span<const uint8_t, kRandomSize> rnd) {
  if (context.size() > kMaxContextSize) {
    return errors::Fail(errors::Newf("ML-DSA-44 context is %d bytes, at most %d allowed",
                                     context.size(), kMaxContextSize));
  }
  const uint8_t prefix[2] = {0, uint8_t(context.size())};
  const std::span<const uint8_t> parts[] = {prefix, context, message};
  return signInternal(sk, parts, rnd);
}

}  // namespace

KeyPair KeyGenFromSeed(std::span<const uint8_t, kSeedSize> seed) {
  return keyGenInternal(seed);
}

errors::Result<KeyPair> KeyGenFromSeedBytes(std::span<const uint8_t> seed) {
  if (seed.size() != kSeedSize) {
    return errors::Fail(
        errors::Newf("ML-DSA-44 seed is %d bytes, expected %d", seed.size(), kSeedSize));
  }
  return keyGenInternal(seed.first<kSeedSize>());
}

errors::Result<KeyPair> KeyGen() {
  std::array<uint8_t, kSeedSize> seed;
  if (auto st = randomBytes(seed); !st) return errors::Fail(st.error());
  KeyPair keys = keyGenInternal(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return keys;
}

errors::Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> privateKey,
                                          std::span<const uint8_t> message,
                                          std::span<const uint8_t> context) {
  std::array<uint8_t, kRandomSize> rnd;
  if (auto st = randomBytes(rnd); !st) return errors::Fail(st.error());
  auto sig = signExternal(privateKey, message, context, rnd);
  OPENSSL_cleanse(rnd.data(), rnd.size());
  return sig;
}

errors::Result<std::vector<uint8_t>> SignDeterministic(std::span<const uint8_t> privateKey,
                                                       std::span<const uint8_t> message,
                                                       std::span<const uint8_t> context) {
  const std::array<uint8_t, kRandomSize> zero{};
  return signExternal(privateKey, message, context, zero);
}

errors::Result<std::vector<uint8_t>> SignWithRandom(std::span<const uint8_t> privateKey,
                                                    std::span<const uint8_t> message,
                                                    std::span<const uint8_t> context,
                                                    std::span<const uint8_t, kRandomSize> rnd) {
  return signExternal(privateKey, message, context, rnd);
}

bool Verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
            std::span<const uint8_t> signature, std::span<const uint8_t> context) {
  if (context.size() > kMaxContextSize) return false;
  const uint8_t prefix[2] = {0, uint8_t(context.size())};
  const std::span<const uint8_t> parts[] = {prefix, context, message};
  return verifyInternal(publicKey, parts, signature);
}

errors::Result<std::vector<uint8_t>> SignInternal(std::span<const uint8_t> privateKey,
                                                  std::span<const uint8_t> messagePrime,
                                                  std::span<const uint8_t, kRandomSize> rnd) {
  const std::span<const uint8_t> parts[] = {messagePrime};
  return signInternal(privateKey, parts, rnd);
}

bool VerifyInternal(std::span<const uint8_t> publicKey, std::span<const uint8_t> messagePrime,
                    std::span<const uint8_t> signature) {
  const std::span<const uint8_t> parts[] = {messagePrime};
  return verifyInternal(publicKey, parts, signature);
}

}  // namespace sealwick::mldsa
