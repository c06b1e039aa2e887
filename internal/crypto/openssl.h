// Owning handles for the OpenSSL objects the crypto code uses, and the text
// of OpenSSL's error queue as an error value. Every handle is released by its
// unique_ptr so that no error path has to remember a free call.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>
#include <string_view>

#include "errors/errors.h"

namespace sealwick::crypto {

struct PKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PKeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MDCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct MDFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct BIOFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};

using UniquePKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using UniquePKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
using UniqueMDCtx = std::unique_ptr<EVP_MD_CTX, MDCtxFree>;
using UniqueMD = std::unique_ptr<EVP_MD, MDFree>;
using UniqueBIO = std::unique_ptr<BIO, BIOFree>;

// Drains OpenSSL's error queue of this thread into one plain error; `what`
// is used when the queue is empty. The queue is left empty either way so a
// stale entry never ends up in a later, unrelated message.
errors::Error OpenSSLError(std::string_view what);

// A short, recognisable name for the kind of key ("Ed25519", "RSA", "EC").
std::string KeyKindName(const EVP_PKEY* key);

}  // namespace sealwick::crypto
