// SPDX-License-Identifier: Apache-2.0
#include "testkit/keys.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include "crypto/openssl.h"

namespace sealwick::testkit {
namespace {

using PKey = crypto::UniquePKey;
using Bio = crypto::UniqueBIO;

// Generates keys with OpenSSL and converts them between PEM text, seeds and raw bytes. PEM output
// is written to a memory BIO and copied out here, because the data pointer belongs to the BIO and
// dies with it. Helpers that take a private PEM parse it back through readKey first. The seed
// helpers chain: seed to PEM, PEM to public key, then both halves into the 64-byte form.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

PKey readKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) throw std::runtime_error("test key does not parse");
  return key;
}

std::string writePrivate(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("cannot write test key");
  return bioText(bio.get());
}

}  // namespace

std::string PrivateKeyPEM(KeyKind kind) {
  // Stays null if generation fails, so the one check after the switch covers each kind.
  EVP_PKEY* raw = nullptr;
  switch (kind) {
    case KeyKind::Ed25519:
      raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case KeyKind::X25519:
      raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
      break;
    case KeyKind::RSA:
      // The bit count travels through a variadic argument that OpenSSL reads as size_t, so a plain
      // int could be read at the wrong width.
      raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
      break;
    case KeyKind::EC:
      raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
  }
  PKey key(raw);
  if (!key) throw std::runtime_error("keygen failed");
  return writePrivate(key.get());
}

std::string PublicKeyPEM(const std::string& privatePEM) {
  PKey key = readKey(privatePEM);
  Bio bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) throw std::runtime_error("cannot write pub");
  return bioText(bio.get());
}

std::string EncryptedPrivateKeyPEM(const std::string& privatePEM, const std::string& password) {
  PKey key = readKey(privatePEM);
  Bio bio(BIO_new(BIO_s_mem()));
  // The password goes in by pointer and length, with no callback, so OpenSSL has no reason to
  // prompt for one.
  if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), password.data(),
                                    static_cast<int>(password.size()), nullptr, nullptr) != 1)
    throw std::runtime_error("cannot write encrypted key");
  return bioText(bio.get());
}

std::string Ed25519PEMFromSeed(const std::array<uint8_t, 32>& seed) {
  crypto::Ed25519PrivateKey key;
  // Filling the first 32 bytes is enough: Ed25519PrivatePEM reads just the seed, and OpenSSL
  // derives the public half from it.
  std::copy(seed.begin(), seed.end(), key.bytes.begin());
  auto pem = Ed25519PrivatePEM(key);
  if (!pem) throw std::runtime_error("bad seed");
  return *pem;
}

namespace {
std::array<uint8_t, 32> rawPublic(const std::string& privatePEM) {
  PKey key = readKey(privatePEM);
  std::array<uint8_t, 32> out{};
  size_t len = out.size();
  // Ed25519 and X25519 public keys are both 32 bytes, so this check cannot tell them apart;
  // callers must pass the kind they mean.
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != 32)
    throw std::runtime_error("no raw public key");
  return out;
}
}  // namespace

std::array<uint8_t, 32> Ed25519PublicFromPEM(const std::string& privatePEM) {
  return rawPublic(privatePEM);
}
std::array<uint8_t, 32> X25519PublicFromPEM(const std::string& privatePEM) {
  return rawPublic(privatePEM);
}

std::array<uint8_t, 64> Ed25519KeyFromSeed(const std::array<uint8_t, 32>& seed) {
  auto pub = rawPublic(Ed25519PEMFromSeed(seed));
  std::array<uint8_t, 64> key{};
  std::copy(seed.begin(), seed.end(), key.begin());
  // The seed fills bytes 0 to 31 and the public key bytes 32 to 63, the same layout NewEd25519Key
  // produces.
  std::copy(pub.begin(), pub.end(), key.begin() + 32);
  return key;
}

errors::Result<crypto::Ed25519PrivateKey> NewEd25519Key() {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  crypto::Ed25519PrivateKey out;
  // OpenSSL reads these as buffer capacities and overwrites them with the sizes written, so they
  // must be set before the calls.
  size_t seedLen = 32, pubLen = 32;
  if (!key || EVP_PKEY_get_raw_private_key(key.get(), out.bytes.data(), &seedLen) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), out.bytes.data() + 32, &pubLen) != 1) {
    // Empties the thread's OpenSSL error queue, so a later call does not report this failure as
    // its own.
    ERR_clear_error();
    return errors::Fail(errors::New("Ed25519 key generation failed"));
  }
  return out;
}

errors::Result<std::string> Ed25519PrivatePEM(const crypto::Ed25519PrivateKey& key) {
  PKey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), 32));
  Bio bio(BIO_new(BIO_s_mem()));
  if (!pkey || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ERR_clear_error();
    return errors::Fail(errors::New("cannot write the Ed25519 key as PEM"));
  }
  return bioText(bio.get());
}

}  // namespace sealwick::testkit
