// SPDX-License-Identifier: Apache-2.0
// Ed25519 verification through OpenSSL's one-shot EVP_DigestVerify.
#include "crypto/verify.h"

#include <openssl/err.h>

#include "crypto/openssl.h"
#include "encoding/base64.h"

namespace sealwick::crypto {

bool VerifyEd25519Raw(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                      std::span<const uint8_t> publicKey) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  UniquePKey key(EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, publicKey.data(),
                                                publicKey.size()));
  UniqueMDCtx ctx(EVP_MD_CTX_new());
  bool ok = key != nullptr && ctx != nullptr &&
            EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(),
                                    nullptr) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                             message.size()) == 1;
  // A failed check leaves entries on the error queue; they must not surface
  // in some later, unrelated message.
  if (!ok) ERR_clear_error();
  return ok;
}

bool VerifyEd25519(std::span<const uint8_t> message, std::string_view signatureB64,
                   std::span<const uint8_t> publicKey) {
  auto sig = encoding::Base64Decode(signatureB64);
  if (!sig) return false;
  return VerifyEd25519Raw(message, *sig, publicKey);
}

}  // namespace sealwick::crypto
