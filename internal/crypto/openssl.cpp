// SPDX-License-Identifier: Apache-2.0
// OpenSSL error texts and key kind names shared by the key loaders and the
// signature code.
#include "crypto/openssl.h"

#include <openssl/err.h>

#include <string>

namespace sealwick::crypto {

errors::Error OpenSSLError(std::string_view what) {
  std::string text;
  // The earliest entry is usually the root cause; later ones only add the
  // call path, so keep the first and drop the rest.
  unsigned long code = ERR_get_error();
  if (code != 0) {
    const char* lib = ERR_lib_error_string(code);
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) {
      text = lib != nullptr ? std::string(lib) + ": " + reason : std::string(reason);
    } else {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      text = buf;
    }
  }
  ERR_clear_error();
  if (text.empty()) text = std::string(what);
  return errors::Plain(std::move(text));
}

std::string KeyKindName(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_ED25519:
      return "Ed25519";
    case EVP_PKEY_ED448:
      return "Ed448";
    case EVP_PKEY_X25519:
      return "X25519";
    case EVP_PKEY_X448:
      return "X448";
    case EVP_PKEY_RSA:
      return "RSA";
    case EVP_PKEY_RSA_PSS:
      return "RSA-PSS";
    case EVP_PKEY_EC:
      return "EC";
    case EVP_PKEY_DSA:
      return "DSA";
    case EVP_PKEY_DH:
      return "DH";
    default:
      break;
  }
  const char* name = EVP_PKEY_get0_type_name(key);
  return name != nullptr ? name : "unknown";
}

}  // namespace sealwick::crypto
