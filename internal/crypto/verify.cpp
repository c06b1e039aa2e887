// Ed25519 verification through OpenSSL's one-shot EVP_DigestVerify.
#include "crypto/verify.h"

#include <openssl/err.h>

#include "crypto/base64.h"
#include "crypto/openssl.h"
#include "multibase/multibase.h"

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
  auto sig = Base64Decode(signatureB64);
  if (!sig) return false;
  return VerifyEd25519Raw(message, *sig, publicKey);
}

errors::Result<std::array<uint8_t, 32>> extractKeyFromVM(
    const didcore::VerificationMethod& method) {
  if (method.PublicKeyMultibase.empty()) {
    return errors::Fail(errors::New("verification method has no publicKeyMultibase"));
  }
  auto raw = multibase::Decode(method.PublicKeyMultibase);
  if (!raw) return errors::Fail(errors::Wrap(raw.error(), "failed to decode multibase key"));
  if (raw->size() != 32) {
    return errors::Fail(errors::Newf("Ed25519 key is %d bytes, expected %d",
                                     static_cast<int64_t>(raw->size()), 32));
  }
  std::array<uint8_t, 32> key;
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKeyFromVM(
    const didcore::VerificationMethod& method) {
  return extractKeyFromVM(method);
}

namespace {
// The fragment of a method id: after the last "#", empty without one.
std::string_view fragmentFromVMID(std::string_view id) {
  size_t hash = id.rfind('#');
  return hash == std::string_view::npos ? std::string_view() : id.substr(hash + 1);
}
}  // namespace

errors::Result<std::array<uint8_t, 32>> ExtractEd25519PublicKey(const didcore::DIDDocument& doc,
                                                                std::string_view fragment) {
  if (doc.VerificationMethod) {
    for (const didcore::VerificationMethod& vm : *doc.VerificationMethod) {
      if (fragmentFromVMID(vm.ID) == fragment) return extractKeyFromVM(vm);
    }
  }
  return errors::Fail(errors::Newf("Ed25519 key '%s' not found in DID document", fragment));
}

}  // namespace sealwick::crypto
