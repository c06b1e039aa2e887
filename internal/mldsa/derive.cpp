// SPDX-License-Identifier: Apache-2.0
// Recomputing an ML-DSA-44 public key from a packed private key: the key
// file holds no public key, yet a signature should be checked before it
// leaves the program. Preparing the key rebuilds t = A*s1 + s2, packs its
// high bits with rho and checks the result against the tr the key stores.
#include "mldsa/mldsa.h"

namespace sealwick::mldsa {

errors::Result<std::vector<uint8_t>> PublicKeyFromPrivateKey(std::span<const uint8_t> sk) {
  auto key = SigningKey::Prepare(sk);
  if (!key) return errors::Fail(key.error());
  const auto pk = key->PublicKey();
  return std::vector<uint8_t>(pk.begin(), pk.end());
}

}  // namespace sealwick::mldsa
