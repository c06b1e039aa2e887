// SPDX-License-Identifier: Apache-2.0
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
#include "mldsa/kernels.h"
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

// The four entries of a row of A and a vector, as the pointer lists dot takes.
struct RowProduct {
  const Poly* a[kL + 1];
  const Poly* b[kL + 1];
  RowProduct(const PolyVecL& row, const PolyVecL& v) {
    for (int j = 0; j < kL; ++j) {
      a[j] = &row[j];
      b[j] = &v[j];
    }
  }
};

// t = A * s1 + s2 for row i, split into t1 (returned in t) and t0.
void computeT(const Kernels& k, Poly& t, Poly& t0, const PolyVecL& aRow, const PolyVecL& s1Hat,
              const Poly& s2) {
  const RowProduct rp(aRow, s1Hat);
  k.dot(t, rp.a, rp.b, kL);
  k.invNtt(t);
  for (int n = 0; n < kN; ++n) t.c[n] = Power2Round(Freeze(t.c[n] + s2.c[n]), &t0.c[n]);
}

KeyPair keyGenInternal(std::span<const uint8_t, kSeedSize> xi) {
  const Kernels& k = ActiveKernels();
  auto st = std::make_unique<KeyGenState>();
  {
    Shake256 h;
    h.Absorb(xi);
    const uint8_t dims[2] = {kK, kL};
    h.Absorb(dims);
    h.Squeeze(st->expanded);
  }
  const uint8_t* rho = st->expanded;
  const uint8_t* key = st->expanded + kRhoSize + 64;

  k.expandA(st->a, rho);
  k.expandS(st->s1, st->s2, st->expanded + kRhoSize);
  for (int j = 0; j < kL; ++j) {
    st->s1Hat[j] = st->s1[j];
    k.ntt(st->s1Hat[j]);
  }

  KeyPair keys;
  keys.publicKey.resize(kPublicKeySize);
  keys.privateKey.resize(kPrivateKeySize);
  uint8_t* pk = keys.publicKey.data();
  uint8_t* sk = keys.privateKey.data();
  std::memcpy(pk, rho, kRhoSize);
  for (int i = 0; i < kK; ++i) {
    computeT(k, st->t[i], st->t0[i], st->a[i], st->s1Hat, st->s2[i]);
    PackT1(pk + kRhoSize + i * kT1Bytes, st->t[i]);
  }

  std::memcpy(sk, rho, kRhoSize);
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

}  // namespace

// Everything signing needs from a private key, in the form the rejection
// loop uses, and optionally the public key with its transformed t1.
struct SigningKey::State {
  // Only the secret part is wiped: the matrix and the public key are public,
  // and wiping them would cost as much as the rest of a signature's setup.
  ~State() { OPENSSL_cleanse(&secret, sizeof(secret)); }
  const Kernels* k;
  uint8_t rho[kRhoSize], tr[kTrSize];
  Matrix a;
  // Filled by preparePublic.
  uint8_t publicKey[kPublicKeySize];
  PolyVecK t1HatNeg;  // -(t1 * 2^d), transformed
  struct Secret {
    uint8_t key[kKeySize];
    PolyVecL s1Hat;
    PolyVecK s2Hat, t0Hat;
  } secret;
};

namespace {

using KeyState = SigningKey::State;

errors::Error wrongKeyLength(size_t size) {
  return errors::Errorf("ML-DSA-44 private key is %d bytes, expected %d", int64_t(size),
                        int64_t(kPrivateKeySize));
}

// Decodes the secret parts and expands the matrix; false when a short
// coefficient is out of range.
bool prepareSecret(KeyState& st, const Kernels& k, std::span<const uint8_t> sk) {
  st.k = &k;
  const uint8_t* p = sk.data();
  std::memcpy(st.rho, p, kRhoSize);
  std::memcpy(st.secret.key, p + kRhoSize, kKeySize);
  std::memcpy(st.tr, p + kRhoSize + kKeySize, kTrSize);
  uint32_t bad = 0;
  for (int j = 0; j < kL; ++j) bad |= UnpackEta(st.secret.s1Hat[j], p + kSkS1 + j * kEtaBytes);
  for (int i = 0; i < kK; ++i) bad |= UnpackEta(st.secret.s2Hat[i], p + kSkS2 + i * kEtaBytes);
  for (int i = 0; i < kK; ++i) UnpackT0(st.secret.t0Hat[i], p + kSkT0 + i * kT0Bytes);
  if (bad != 0) return false;
  for (auto& v : st.secret.s1Hat) k.ntt(v);
  for (auto& v : st.secret.s2Hat) k.ntt(v);
  for (auto& v : st.secret.t0Hat) k.ntt(v);
  k.expandA(st.a, st.rho);
  return true;
}

// Recomputes the public key from A, s1 and s2 (s2 taken from the packed
// key again, since the state holds it transformed); false when its hash is
// not the tr the private key stores.
bool preparePublic(KeyState& st, std::span<const uint8_t> sk) {
  const Kernels& k = *st.k;
  struct Scratch {
    ~Scratch() { OPENSSL_cleanse(this, sizeof(*this)); }
    Poly s2, t, t0;
    uint8_t tr[kTrSize];
  };
  auto sc = std::make_unique<Scratch>();
  std::memcpy(st.publicKey, st.rho, kRhoSize);
  for (int i = 0; i < kK; ++i) {
    UnpackEta(sc->s2, sk.data() + kSkS2 + i * kEtaBytes);
    computeT(k, sc->t, sc->t0, st.a[i], st.secret.s1Hat, sc->s2);
    PackT1(st.publicKey + kRhoSize + i * kT1Bytes, sc->t);
    for (int n = 0; n < kN; ++n) st.t1HatNeg[i].c[n] = -(sc->t.c[n] << kD);
    k.ntt(st.t1HatNeg[i]);
  }
  Shake256 h;
  h.Absorb(st.publicKey);
  h.Squeeze(sc->tr);
  return CRYPTO_memcmp(sc->tr, st.tr, kTrSize) == 0;
}

struct SignWork {
  ~SignWork() { OPENSSL_cleanse(this, sizeof(*this)); }
  // mu and then w1, the input of the challenge hash in one piece.
  uint8_t muW1[kMuSize + kK * kW1Bytes];
  uint8_t rhoPrimePrime[64], cTilde[kCTildeSize];
  // The transformed mask is dead once w is made, so it shares z's space;
  // r = w - c*s2 overwrites w.
  PolyVecL y, z;
  PolyVecK w, h;
  Poly c, cHat, tmp;
};

// c * v for a transformed v, back in the plain domain as exact small integers
// (the products here stay far below q/2; the inverse transform takes the
// unreduced product, which is below q in magnitude).
void challengeProduct(const Kernels& k, Poly& out, const Poly& cHat, const Poly& vHat) {
  k.pointwise(out, cHat, vHat);
  k.invNtt(out);
  k.reduce(out);
}

// The rejection loop. A round stops at the first failed check: that a check
// failed, and which, says nothing about the key (the rejected candidate is
// thrown away), while the checks themselves read every coefficient.
errors::Result<std::vector<uint8_t>> signWithKey(const KeyState& key, Parts messagePrime,
                                                 std::span<const uint8_t, kRandomSize> rnd) {
  const Kernels& k = *key.k;
  auto st = std::make_unique<SignWork>();
  {
    Shake256 h;
    h.Absorb(key.tr);
    for (const auto part : messagePrime) h.Absorb(part);
    h.Squeeze(std::span(st->muW1, kMuSize));
  }
  {
    Shake256 h;
    h.Absorb(key.secret.key);
    h.Absorb(rnd);
    h.Absorb(std::span(st->muW1, kMuSize));
    h.Squeeze(st->rhoPrimePrime);
  }

  // kappa is encoded in two bytes; running out of it is astronomically
  // unlikely but must not wrap around and reuse a mask.
  uint8_t* const w1Packed = st->muW1 + kMuSize;
  PolyVecL& yHat = st->z;
  for (uint32_t kappa = 0; kappa + kL - 1 <= 0xffff; kappa += kL) {
    k.expandMask(st->y, st->rhoPrimePrime, uint16_t(kappa));
    for (int j = 0; j < kL; ++j) {
      yHat[j] = st->y[j];
      k.ntt(yHat[j]);
    }
    for (int i = 0; i < kK; ++i) {
      const RowProduct rp(key.a[i], yHat);
      k.dot(st->w[i], rp.a, rp.b, kL);
      k.invNtt(st->w[i]);
      k.packHighBits(w1Packed + i * kW1Bytes, st->w[i]);
    }
    {
      Shake256 h;
      h.Absorb(st->muW1);
      h.Squeeze(st->cTilde);
    }
    SampleInBall(st->c, st->cTilde);
    st->cHat = st->c;
    k.ntt(st->cHat);

    uint32_t reject = 0;
    for (int j = 0; j < kL; ++j) {
      challengeProduct(k, st->z[j], st->cHat, key.secret.s1Hat[j]);
      reject |= k.addCheckNorm(st->z[j], st->y[j], kGamma1 - kBeta);
    }
    if (reject != 0) continue;
    for (int i = 0; i < kK; ++i) {
      challengeProduct(k, st->tmp, st->cHat, key.secret.s2Hat[i]);
      reject |= k.subLowBitsCheck(st->w[i], st->w[i], st->tmp, kGamma2 - kBeta);
    }
    if (reject != 0) continue;
    int32_t hints = 0;
    for (int i = 0; i < kK; ++i) {
      challengeProduct(k, st->tmp, st->cHat, key.secret.t0Hat[i]);
      reject |= k.checkNorm(st->tmp, kGamma2);
      hints += k.makeHint(st->h[i], st->w[i], st->tmp);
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

errors::Result<std::vector<uint8_t>> signInternal(std::span<const uint8_t> sk, Parts messagePrime,
                                                  std::span<const uint8_t, kRandomSize> rnd) {
  if (sk.size() != kPrivateKeySize) return errors::Fail(wrongKeyLength(sk.size()));
  auto key = std::make_unique<KeyState>();
  if (!prepareSecret(*key, ActiveKernels(), sk)) {
    return errors::Fail(errors::New("ML-DSA-44 private key has out-of-range coefficients"));
  }
  return signWithKey(*key, messagePrime, rnd);
}

struct VerifyState {
  uint8_t tr[kTrSize], cTilde[kCTildeSize];
  uint8_t muW1[kMuSize + kK * kW1Bytes];
  PolyVecL zHat, row;
  PolyVecK h;
  Poly c, cHat, t1HatNeg, w;
};

// With a prepared key the matrix, -t1 and tr come from it; otherwise they
// are made from the public key, a row of A at a time.
bool verifyInternal(const Kernels& k, std::span<const uint8_t> pk, const KeyState* prepared,
                    Parts messagePrime, std::span<const uint8_t> sig) {
  if (pk.size() != kPublicKeySize || sig.size() != kSignatureSize) return false;
  auto st = std::make_unique<VerifyState>();
  const uint8_t* zBytes = sig.data() + kCTildeSize;
  for (int j = 0; j < kL; ++j) {
    UnpackZ(st->zHat[j], zBytes + j * kZBytes);
    if (k.checkNorm(st->zHat[j], kGamma1 - kBeta) != 0) return false;
  }
  if (!UnpackHint(st->h, zBytes + kL * kZBytes)) return false;

  if (prepared != nullptr) {
    std::memcpy(st->tr, prepared->tr, kTrSize);
  } else {
    Shake256 h;
    h.Absorb(pk);
    h.Squeeze(st->tr);
  }
  {
    Shake256 h;
    h.Absorb(st->tr);
    for (const auto part : messagePrime) h.Absorb(part);
    h.Squeeze(std::span(st->muW1, kMuSize));
  }
  SampleInBall(st->c, sig.first<kCTildeSize>());
  st->cHat = st->c;
  k.ntt(st->cHat);
  for (auto& z : st->zHat) k.ntt(z);

  for (int i = 0; i < kK; ++i) {
    const PolyVecL* row = &st->row;
    const Poly* t1HatNeg = &st->t1HatNeg;
    if (prepared != nullptr) {
      row = &prepared->a[i];
      t1HatNeg = &prepared->t1HatNeg[i];
    } else {
      k.sampleRow(st->row, pk.data(), i);
      UnpackT1(st->t1HatNeg, pk.data() + kRhoSize + i * kT1Bytes);
      for (auto& v : st->t1HatNeg.c) v = -(v << kD);
      k.ntt(st->t1HatNeg);
    }
    RowProduct rp(*row, st->zHat);
    rp.a[kL] = &st->cHat;
    rp.b[kL] = t1HatNeg;
    k.dot(st->w, rp.a, rp.b, kL + 1);
    k.invNtt(st->w);
    k.useHintPack(st->muW1 + kMuSize + i * kW1Bytes, st->w, st->h[i]);
  }
  {
    Shake256 h;
    h.Absorb(st->muW1);
    h.Squeeze(st->cTilde);
  }
  return CRYPTO_memcmp(st->cTilde, sig.data(), kCTildeSize) == 0;
}

// Frames the message as M' and hands it to sign(parts, rnd).
template <class SignFn>
errors::Result<std::vector<uint8_t>> signExternal(std::span<const uint8_t> message,
                                                  std::span<const uint8_t> context,
                                                  std::span<const uint8_t, kRandomSize> rnd,
                                                  SignFn sign) {
  if (context.size() > kMaxContextSize) {
    return errors::Fail(errors::Newf("ML-DSA-44 context is %d bytes, at most %d allowed",
                                     context.size(), kMaxContextSize));
  }
  const uint8_t prefix[2] = {0, uint8_t(context.size())};
  const std::span<const uint8_t> parts[] = {prefix, context, message};
  return sign(Parts(parts), rnd);
}

// The same with 32 fresh random bytes.
template <class SignFn>
errors::Result<std::vector<uint8_t>> signHedged(std::span<const uint8_t> message,
                                                std::span<const uint8_t> context, SignFn sign) {
  std::array<uint8_t, kRandomSize> rnd;
  if (auto st = randomBytes(rnd); !st) return errors::Fail(st.error());
  auto sig = signExternal(message, context, rnd, sign);
  OPENSSL_cleanse(rnd.data(), rnd.size());
  return sig;
}

auto signWithPrivateKey(std::span<const uint8_t> sk) {
  return [sk](Parts parts, std::span<const uint8_t, kRandomSize> rnd) {
    return signInternal(sk, parts, rnd);
  };
}

auto signWithPrepared(const KeyState& key) {
  return [&key](Parts parts, std::span<const uint8_t, kRandomSize> rnd) {
    return signWithKey(key, parts, rnd);
  };
}

constexpr std::array<uint8_t, kRandomSize> kZeroRandom{};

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
  return signHedged(message, context, signWithPrivateKey(privateKey));
}

errors::Result<std::vector<uint8_t>> SignDeterministic(std::span<const uint8_t> privateKey,
                                                       std::span<const uint8_t> message,
                                                       std::span<const uint8_t> context) {
  return signExternal(message, context, kZeroRandom, signWithPrivateKey(privateKey));
}

errors::Result<std::vector<uint8_t>> SignWithRandom(std::span<const uint8_t> privateKey,
                                                    std::span<const uint8_t> message,
                                                    std::span<const uint8_t> context,
                                                    std::span<const uint8_t, kRandomSize> rnd) {
  return signExternal(message, context, rnd, signWithPrivateKey(privateKey));
}

bool Verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
            std::span<const uint8_t> signature, std::span<const uint8_t> context) {
  if (context.size() > kMaxContextSize) return false;
  const uint8_t prefix[2] = {0, uint8_t(context.size())};
  const std::span<const uint8_t> parts[] = {prefix, context, message};
  return verifyInternal(ActiveKernels(), publicKey, nullptr, parts, signature);
}

errors::Result<std::vector<uint8_t>> SignInternal(std::span<const uint8_t> privateKey,
                                                  std::span<const uint8_t> messagePrime,
                                                  std::span<const uint8_t, kRandomSize> rnd) {
  const std::span<const uint8_t> parts[] = {messagePrime};
  return signInternal(privateKey, parts, rnd);
}

errors::Result<SigningKey> SigningKey::Prepare(std::span<const uint8_t> privateKey) {
  if (privateKey.size() != kPrivateKeySize) return errors::Fail(wrongKeyLength(privateKey.size()));
  auto st = std::make_unique<State>();
  if (!prepareSecret(*st, ActiveKernels(), privateKey)) {
    return errors::Fail(errors::Plain("malformed ML-DSA-44 private key"));
  }
  if (!preparePublic(*st, privateKey)) {
    return errors::Fail(errors::Plain("ML-DSA-44 private key does not match its public-key hash"));
  }
  return SigningKey(std::move(st));
}

SigningKey::SigningKey(std::unique_ptr<State> st) : st_(std::move(st)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

std::span<const uint8_t> SigningKey::PublicKey() const {
  return st_->publicKey;
}

errors::Result<std::vector<uint8_t>> SigningKey::Sign(std::span<const uint8_t> message,
                                                      std::span<const uint8_t> context) const {
  return signHedged(message, context, signWithPrepared(*st_));
}

errors::Result<std::vector<uint8_t>> SigningKey::SignDeterministic(
    std::span<const uint8_t> message, std::span<const uint8_t> context) const {
  return signExternal(message, context, kZeroRandom, signWithPrepared(*st_));
}

errors::Result<std::vector<uint8_t>> SigningKey::SignWithRandom(
    std::span<const uint8_t> message, std::span<const uint8_t> context,
    std::span<const uint8_t, kRandomSize> rnd) const {
  return signExternal(message, context, rnd, signWithPrepared(*st_));
}

bool SigningKey::Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                        std::span<const uint8_t> context) const {
  if (context.size() > kMaxContextSize) return false;
  const uint8_t prefix[2] = {0, uint8_t(context.size())};
  const std::span<const uint8_t> parts[] = {prefix, context, message};
  return verifyInternal(*st_->k, st_->publicKey, st_.get(), parts, signature);
}

}  // namespace sealwick::mldsa
