// SPDX-License-Identifier: Apache-2.0
// Owning handles for the OpenSSL objects the crypto code uses, and the text
// of OpenSSL's error queue as an error value. Every handle is released by its
// unique_ptr so that no error path has to remember a free call.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <string_view>

#include "errors/errors.h"

namespace sealwick::crypto {

// The deleter of a handle: OpenSSL's own free function for it.
template <auto Free>
struct Freed {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

// Any OpenSSL object owned: Owned<X509, X509_free>.
template <class T, auto Free>
using Owned = std::unique_ptr<T, Freed<Free>>;

using UniquePKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using UniquePKeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using UniqueMDCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using UniqueMD = Owned<EVP_MD, EVP_MD_free>;
using UniqueBIO = Owned<BIO, BIO_free_all>;
using UniqueKDF = Owned<EVP_KDF, EVP_KDF_free>;
using UniqueKDFCtx = Owned<EVP_KDF_CTX, EVP_KDF_CTX_free>;
using UniqueCipher = Owned<EVP_CIPHER, EVP_CIPHER_free>;
using UniqueCipherCtx = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Drains OpenSSL's error queue of this thread into one plain error; `what`
// is used when the queue is empty. The queue is left empty either way so a
// stale entry never ends up in a later, unrelated message.
errors::Error OpenSSLError(std::string_view what);

// A short, recognisable name for the kind of key ("Ed25519", "RSA", "EC").
std::string KeyKindName(const EVP_PKEY* key);

}  // namespace sealwick::crypto
