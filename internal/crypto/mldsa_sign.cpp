// SPDX-License-Identifier: Apache-2.0
// ML-DSA-44 signing for manifests, with the same insurance as Ed25519: the
// signature is verified before it leaves, under the public key recomputed
// from the private key. Preparing a key (decoding it, expanding its matrix,
// recomputing and checking its public key) is done once: the signer keeps
// its prepared key for the whole run, and callers that hand over the packed
// key each time get a one-entry cache per thread, keyed by a digest of it.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

#include "crypto/sign.h"
#include "crypto/threadcache.h"
#include "encoding/base64.h"
#include "mldsa/mldsa.h"

namespace sealwick::crypto {
namespace {

using PreparedKey = std::shared_ptr<const mldsa::SigningKey>;

struct PreparedKeyCache {
  std::array<uint8_t, 32> keyDigest{};
  PreparedKey key;
};

// The key prepared, with the preparation's own error (not yet wrapped).
errors::Result<PreparedKey> cachedKey(std::span<const uint8_t> sk) {
  PreparedKeyCache& cache = ThreadCached<PreparedKeyCache>();
  std::array<uint8_t, 32> keyDigest{};
  unsigned int len = 0;
  const bool digested =
      EVP_Digest(sk.data(), sk.size(), keyDigest.data(), &len, EVP_sha256(), nullptr) == 1 &&
      len == keyDigest.size();
  if (digested && cache.key && CRYPTO_memcmp(cache.keyDigest.data(), keyDigest.data(), 32) == 0) {
    return cache.key;
  }
  auto key = mldsa::SigningKey::Prepare(sk);
  if (!key) return errors::Fail(key.error());
  auto shared = std::make_shared<const mldsa::SigningKey>(std::move(*key));
  // Without a digest the key can't be recognised next time: not cached.
  if (digested) {
    cache.keyDigest = keyDigest;
    cache.key = shared;
  }
  return shared;
}

}  // namespace

errors::Result<std::vector<uint8_t>> MLDSA44PublicKey(std::span<const uint8_t> sk) {
  auto key = cachedKey(sk);
  if (!key) return errors::Fail(key.error());
  const auto pk = (*key)->PublicKey();
  return std::vector<uint8_t>(pk.begin(), pk.end());
}

errors::Result<std::shared_ptr<const mldsa::SigningKey>> PrepareMLDSA44(
    std::span<const uint8_t> privateKey) {
  auto key = mldsa::SigningKey::Prepare(privateKey);
  if (!key) {
    return errors::Fail(errors::Wrap(key.error(), "failed to unmarshal ML-DSA-44 secret key"));
  }
  return std::make_shared<const mldsa::SigningKey>(std::move(*key));
}

errors::Result<std::string> SignMLDSA44(std::span<const uint8_t> message,
                                        const mldsa::SigningKey& key) {
  auto sig = key.Sign(message);
  if (!sig) return errors::Fail(errors::Wrap(sig.error(), "ML-DSA-44 signing failed"));
  if (!key.Verify(message, *sig)) {
    return errors::Fail(errors::Wrap(errors::Plain("signature does not verify under the key"),
                                     "ML-DSA-44 signing failed"));
  }
  return encoding::Base64Encode(*sig);
}

errors::Result<std::string> SignMLDSA44(std::span<const uint8_t> message,
                                        std::span<const uint8_t> privateKey) {
  auto key = cachedKey(privateKey);
  if (!key) {
    return errors::Fail(errors::Wrap(key.error(), "failed to unmarshal ML-DSA-44 secret key"));
  }
  return SignMLDSA44(message, **key);
}

}  // namespace sealwick::crypto
