// ML-DSA-44 signing for manifests, with the same insurance as Ed25519: the
// signature is verified before it leaves, under the public key recomputed
// from the private key. A one-entry cache per thread, keyed by a digest of
// the private key, keeps that to once per signer rather than once per file.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

#include "crypto/sign.h"
#include "encoding/base64.h"
#include "mldsa/mldsa.h"

namespace sealwick::crypto {
namespace {

struct PublicKeyCache {
  std::array<uint8_t, 32> keyDigest{};
  std::vector<uint8_t> publicKey;
};

std::array<uint8_t, 32> digestOf(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> md{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr);
  return md;
}

}  // namespace

errors::Result<std::vector<uint8_t>> MLDSA44PublicKey(std::span<const uint8_t> sk) {
  thread_local PublicKeyCache cache;
  const auto keyDigest = digestOf(sk);
  if (!cache.publicKey.empty() &&
      CRYPTO_memcmp(cache.keyDigest.data(), keyDigest.data(), 32) == 0) {
    return cache.publicKey;
  }
  auto pk = mldsa::PublicKeyFromPrivateKey(sk);
  if (!pk) return errors::Fail(pk.error());
  cache.keyDigest = keyDigest;
  cache.publicKey = *pk;
  return pk;
}

errors::Result<std::string> SignMLDSA44(std::span<const uint8_t> message,
                                        std::span<const uint8_t> privateKey) {
  auto publicKey = MLDSA44PublicKey(privateKey);
  if (!publicKey) {
    return errors::Fail(
        errors::Wrap(publicKey.error(), "failed to unmarshal ML-DSA-44 secret key"));
  }
  auto sig = mldsa::Sign(privateKey, message);
  if (!sig) return errors::Fail(errors::Wrap(sig.error(), "ML-DSA-44 signing failed"));
  if (!mldsa::Verify(*publicKey, message, *sig)) {
    return errors::Fail(errors::Wrap(errors::Plain("signature does not verify under the key"),
                                     "ML-DSA-44 signing failed"));
  }
  return encoding::Base64Encode(*sig);
}

}  // namespace sealwick::crypto
