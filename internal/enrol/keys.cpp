// SPDX-License-Identifier: Apache-2.0
#include "enrol/keys.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "crypto/openssl.h"
#include "crypto/sign.h"
#include "encoding/base64.h"
#include "encoding/multibase.h"
#include "fileio/fileio.h"
#include "mldsa/mldsa.h"
#include "pemio/pemio.h"

namespace sealwick::enrol {
namespace {

// Makes, re-encodes and loads keys of three kinds, and writes and reads the text around them.
// Generate and Reencode obtain a private key and pass it to fromPKey for the two curve kinds or to
// fromMLDSA, where an empty passphrase selects the plain form; KeyFileText then puts the header
// lines above the result. Load goes the other way, from a file to private and public bytes. nidOf
// answers X25519 for anything but Ed25519, so Reencode handles ML-DSA-44 before calling it.
int nidOf(KeyKind kind) {
  return kind == KeyKind::kEd25519 ? EVP_PKEY_ED25519 : EVP_PKEY_X25519;
}

std::vector<uint8_t> toBytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// An Ed25519 or X25519 key as its file: PKCS #8 PEM, encrypted under a
// passphrase when there is one.
errors::Result<pemio::SecretBytes> pemFile(const EVP_PKEY* key, std::string_view passphrase) {
  if (passphrase.empty()) {
    crypto::UniqueBIO bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
      return errors::Fail(crypto::OpenSSLError("cannot write the key as PEM"));
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    pemio::SecretBytes out(std::vector<uint8_t>(data, data + n));
    // data points into the BIO's own buffer, so the private key is wiped there once copied and
    // while the BIO is still alive.
    OPENSSL_cleanse(data, static_cast<size_t>(n));
    return out;
  }
  // The protected form goes through the PKCS #8 structure, which is then encrypted as PEM.
  auto info = pemio::PrivateKeyInfoOf(key);
  if (!info) return errors::Fail(info.error());
  auto pem = pemio::EncryptPrivateKeyInfo(info->Bytes(), passphrase);
  if (!pem) return errors::Fail(pem.error());
  return pemio::SecretBytes(toBytes(*pem));
}

errors::Result<std::vector<uint8_t>> rawPublic(const EVP_PKEY* key) {
  std::vector<uint8_t> pub(32);
  size_t len = pub.size();
  // Both curves have 32-byte public keys. len goes in as the room available and comes back as the
  // bytes written, so another length is refused.
  if (EVP_PKEY_get_raw_public_key(key, pub.data(), &len) != 1 || len != 32)
    return errors::Fail(crypto::OpenSSLError("cannot export the public key"));
  return pub;
}

errors::Result<NewKey> fromPKey(KeyKind kind, const EVP_PKEY* key, std::string_view passphrase) {
  auto file = pemFile(key, passphrase);
  if (!file) return errors::Fail(file.error());
  auto pub = rawPublic(key);
  if (!pub) return errors::Fail(pub.error());
  return NewKey{kind, std::move(*file), std::move(*pub), !passphrase.empty()};
}

// The public half comes from the caller: Generate has it from key generation, Reencode derives it.
// Without a passphrase the file is the bare key bytes; with one it becomes PEM, and KeyFileName
// picks the extension to match.
errors::Result<NewKey> fromMLDSA(std::span<const uint8_t> privateKey, std::vector<uint8_t> pub,
                                 std::string_view passphrase) {
  if (passphrase.empty()) {
    return NewKey{KeyKind::kMLDSA44,
                  pemio::SecretBytes(std::vector<uint8_t>(privateKey.begin(), privateKey.end())),
                  std::move(pub), false};
  }
  auto info = pemio::MLDSA44PrivateKeyInfo(privateKey);
  if (!info) return errors::Fail(info.error());
  auto pem = pemio::EncryptPrivateKeyInfo(info->Bytes(), passphrase);
  if (!pem) return errors::Fail(pem.error());
  return NewKey{KeyKind::kMLDSA44, pemio::SecretBytes(toBytes(*pem)), std::move(pub), true};
}

}  // namespace

std::string_view MethodType(KeyKind kind) {
  switch (kind) {
    case KeyKind::kEd25519:
      return "Ed25519VerificationKey2020";
    case KeyKind::kX25519:
      return "X25519KeyAgreementKey2020";
    case KeyKind::kMLDSA44:
      return "MLDSA44VerificationKey2024";
  }
  // Reached only by a value that names none of the three kinds.
  return "";
}

std::string_view KindName(KeyKind kind) {
  switch (kind) {
    case KeyKind::kEd25519:
      return "Ed25519";
    case KeyKind::kX25519:
      return "X25519";
    case KeyKind::kMLDSA44:
      return "ML-DSA-44";
  }
  return "";
}

errors::Result<NewKey> Generate(KeyKind kind, std::string_view passphrase) {
  if (kind == KeyKind::kMLDSA44) {
    auto pair = mldsa::KeyGen();
    if (!pair) return errors::Fail(pair.error());
    auto key = fromMLDSA(pair->privateKey, pair->publicKey, passphrase);
    // fromMLDSA has taken what it needs by now, so the generated private key is wiped whether or
    // not that call succeeded.
    OPENSSL_cleanse(pair->privateKey.data(), pair->privateKey.size());
    return key;
  }
  crypto::UniquePKey key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, kind == KeyKind::kEd25519 ? "ED25519" : "X25519"));
  if (!key)
    return errors::Fail(crypto::OpenSSLError(kind == KeyKind::kEd25519
                                                 ? "Ed25519 key generation failed"
                                                 : "X25519 key generation failed"));
  return fromPKey(kind, key.get(), passphrase);
}

errors::Result<NewKey> Reencode(KeyKind kind, std::span<const uint8_t> privateKey,
                                std::string_view passphrase) {
  if (kind == KeyKind::kMLDSA44) {
    // Only the private key comes in, so a key that yields no public half fails here, before a file
    // is made.
    auto pub = crypto::MLDSA44PublicKey(privateKey);
    if (!pub) return errors::Fail(pub.error());
    return fromMLDSA(privateKey, std::move(*pub), passphrase);
  }
  // Only the first 32 bytes are used below. That suits an X25519 key and also the 64-byte Ed25519
  // form that Load returns, whose seed comes first; 31 bytes would be read past their end.
  if (privateKey.size() < 32) return errors::Fail(errors::New("private key too short"));
  crypto::UniquePKey key(EVP_PKEY_new_raw_private_key(nidOf(kind), nullptr, privateKey.data(), 32));
  if (!key) return errors::Fail(crypto::OpenSSLError("cannot take the private key"));
  return fromPKey(kind, key.get(), passphrase);
}

errors::Result<LoadedKey> Load(KeyKind kind, const std::string& path,
                               const pemio::PassphraseSource* passphrase) {
  switch (kind) {
    case KeyKind::kEd25519: {
      auto key = pemio::LoadEd25519PrivateKey(path, passphrase);
      if (!key) return errors::Fail(key.error());
      std::vector<uint8_t> priv(key->bytes.begin(), key->bytes.end());
      // The Ed25519 loader supplies the public half itself; the other two kinds have to derive it.
      std::vector<uint8_t> pub(key->Public().begin(), key->Public().end());
      return LoadedKey{pemio::SecretBytes(std::move(priv)), std::move(pub)};
    }
    case KeyKind::kX25519: {
      auto key = pemio::LoadX25519PrivateKey(path, passphrase);
      if (!key) return errors::Fail(key.error());
      pemio::SecretBytes priv(std::vector<uint8_t>(key->begin(), key->end()));
      // The loader's buffer still holds the private key after the copy, so it is wiped before the
      // steps below that can return early.
      OPENSSL_cleanse(key->data(), key->size());
      crypto::UniquePKey pkey(
          EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.Bytes().data(), 32));
      if (!pkey) return errors::Fail(crypto::OpenSSLError("cannot take the X25519 key"));
      auto pub = rawPublic(pkey.get());
      if (!pub) return errors::Fail(pub.error());
      return LoadedKey{std::move(priv), std::move(*pub)};
    }
    case KeyKind::kMLDSA44: {
      auto key = pemio::LoadPQPrivateKey(path, passphrase);
      if (!key) return errors::Fail(key.error());
      pemio::SecretBytes priv(std::move(*key));
      auto pub = crypto::MLDSA44PublicKey(priv.Bytes());
      // A file whose key yields no public half is reported as unreadable, like one that fails to
      // load.
      if (!pub) return errors::Fail(errors::Wrap(pub.error(), "failed to read PQ private key"));
      return LoadedKey{std::move(priv), std::move(*pub)};
    }
  }
  return errors::Fail(errors::New("unknown key kind"));
}

std::string KeyFileName(KeyKind kind, std::string_view fragment, bool isProtected) {
  // Fragment "key-1" gives key-1.key for an unprotected ML-DSA-44 key and key-1.pem in the other
  // cases.
  const bool raw = kind == KeyKind::kMLDSA44 && !isProtected;
  return std::string(fragment) + (raw ? ".key" : ".pem");
}

}  // namespace sealwick::enrol

namespace sealwick::enrol {

pemio::SecretBytes KeyFileText(const NewKey& key, std::string_view created) {
  // Raw bytes have no BEGIN line to mark where the key starts, so a header would become part of
  // the key. The content is copied unchanged.
  if (key.Kind == KeyKind::kMLDSA44 && !key.Protected)
    return pemio::SecretBytes(
        std::vector<uint8_t>(key.File.Bytes().begin(), key.File.Bytes().end()));
  // ReadKeyFileHeader looks for these two prefixes exactly, including the space after the colon,
  // so both places must change together.
  std::string head = "# created: " + std::string(created) + "\n";
  head += "# public key: " + encoding::MultibaseEncode(key.Public) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), key.File.Bytes().begin(), key.File.Bytes().end());
  return pemio::SecretBytes(std::move(out));
}

KeyFileHeader ReadKeyFileHeader(const std::string& path) {
  KeyFileHeader h;
  auto text = fileio::ReadAll(path, pemio::kMaxKeyFileSize);
  // A file that cannot be read looks the same to the caller as one without a header.
  if (!text) return h;
  std::string_view rest(*text);
  // Stops at the first line that does not start with "# ", normally the PEM BEGIN line. Unknown
  // comment lines are passed over, and of a repeated one the last wins.
  while (rest.starts_with("# ")) {
    const size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // 11 and 14 are the lengths of the two prefixes.
    if (line.starts_with("# created: ")) h.Created = std::string(line.substr(11));
    if (line.starts_with("# public key: ")) h.PublicMultibase = std::string(line.substr(14));
    if (eol == std::string_view::npos) break;
    rest.remove_prefix(eol + 1);
  }
  // The text holds the whole file, private key included, so it is wiped; h keeps its own copies
  // and rest is no longer used.
  OPENSSL_cleanse(text->data(), text->size());
  return h;
}

std::string Fingerprint(std::span<const uint8_t> publicKey) {
  unsigned char digest[32];
  size_t len = 0;
  // A failed digest gives an empty string, without the "SHA256:" prefix.
  if (EVP_Q_digest(nullptr, "SHA256", nullptr, publicKey.data(), publicKey.size(), digest, &len) !=
      1)
    return "";
  return "SHA256:" + encoding::Base64URLEncode(std::span<const uint8_t>(digest, len));
}

}  // namespace sealwick::enrol
