// SPDX-License-Identifier: Apache-2.0
// The recipient's half of the envelope: the same X25519 agreement (from the
// other side), HKDF-SHA256 and AES-256-GCM as encrypt.cpp, through OpenSSL's
// EVP interfaces. Secrets are wiped as soon as the cipher holds the key.
#include "crypto/open.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>

#include <algorithm>

#include "crypto/openssl.h"

namespace sealwick::crypto {
namespace {

// Clears its 32 bytes on destruction, so each return path of New erases the secrets.
// OPENSSL_cleanse is used because a plain memset of a dying object may be optimised away.
struct Wiped {
  std::array<uint8_t, 32> bytes{};
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Call this directly after the failing OpenSSL call: the cause comes from the thread's error
// queue, and `what` stands in only when that queue gives no text.
errors::Error step(std::string_view message, std::string_view what) {
  return errors::Wrap(OpenSSLError(what), std::string(message));
}

errors::Result<UniquePKey> privateKey(const X25519PrivateKey& key) {
  UniquePKey pkey(
      EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, key.data(), key.size()));
  if (!pkey) return errors::Fail(step("invalid X25519 private key", "X25519 key refused"));
  return pkey;
}

}  // namespace

// A failed allocation or init is only remembered in ok_; Update then does nothing and Hex returns
// an empty string.
SHA256Stream::SHA256Stream() : ctx_(EVP_MD_CTX_new()) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

void SHA256Stream::Update(std::span<const uint8_t> data) {
  if (ok_ && !data.empty()) ok_ = EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1;
}

std::string SHA256Stream::Hex() {
  uint8_t digest[32];
  unsigned len = 0;
  // Finalising ends the context, so ok_ goes false on both paths: a second Hex gives an empty
  // string and later Updates are ignored.
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1 || len != 32) {
    ok_ = false;
    return {};
  }
  ok_ = false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    // High nibble first: 0xA7 gives 'a' (10), then '7'.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

errors::Result<X25519PublicKey> X25519PublicKeyOf(const X25519PrivateKey& key) {
  auto pkey = privateKey(key);
  if (!pkey) return errors::Fail(pkey.error());
  X25519PublicKey out{};
  size_t len = out.size();
  // len goes in as the buffer's capacity and comes back as the bytes written, so both the call and
  // the length are checked.
  if (EVP_PKEY_get_raw_public_key(pkey->get(), out.data(), &len) != 1 || len != out.size())
    return errors::Fail(step("invalid X25519 private key", "public key unavailable"));
  return out;
}

errors::Result<Opener> Opener::New(const X25519PrivateKey& key,
                                   std::span<const uint8_t, kEnvelopeHeaderSize> header) {
  auto own = privateKey(key);
  if (!own) return errors::Fail(own.error());
  constexpr std::string_view kAgreement = "ECDH key exchange failed";
  UniquePKey peer(
      EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, header.data(), kEphemeralKeySize));
  if (!peer) return errors::Fail(step(kAgreement, "invalid ephemeral public key"));
  UniquePKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own->get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return errors::Fail(step(kAgreement, "X25519 key agreement failed"));
  }
  Wiped shared;
  size_t len = shared.bytes.size();
  static constexpr std::array<uint8_t, 32> kZero{};
  // An all-zero result would make the content key computable from public data alone. A failed
  // derive and a zero result share one message, and the comparison takes constant time.
  if (EVP_PKEY_derive(ctx.get(), shared.bytes.data(), &len) != 1 || len != 32 ||
      CRYPTO_memcmp(shared.bytes.data(), kZero.data(), 32) == 0) {
    (void)OpenSSLError("");
    return errors::Fail(errors::Wrap(
        errors::Plain("all-zero shared secret (the ephemeral key is a low-order point)"),
        std::string(kAgreement)));
  }

  Wiped content;
  UniqueKDF kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  // A failed fetch leaves kctx null, so the single check before the derivation covers both.
  UniqueKDFCtx kctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  char digest[] = "SHA256";
  // The ephemeral public key, the header's first part, is the salt. These entries only point at
  // their buffers, which must outlive the derive call.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.bytes.data(),
                                        shared.bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(header.data()),
                                        kEphemeralKeySize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kHKDFInfo.data()),
                                        kHKDFInfo.size()),
      OSSL_PARAM_construct_end(),
  };
  if (!kctx ||
      EVP_KDF_derive(kctx.get(), content.bytes.data(), content.bytes.size(), params) != 1) {
    return errors::Fail(step("HKDF derivation failed", "HKDF derivation failed"));
  }

  Opener o;
  UniqueCipher cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  o.ctx_.reset(EVP_CIPHER_CTX_new());
  // The order matters: the cipher and key go in first, then the nonce length, and only then the
  // nonce, which is read using that length.
  if (!cipher || !o.ctx_ ||
      EVP_DecryptInit_ex2(o.ctx_.get(), cipher.get(), content.bytes.data(), nullptr, nullptr) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(o.ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex2(o.ctx_.get(), nullptr, nullptr, header.data() + kEphemeralKeySize,
                          nullptr) != 1) {
    return errors::Fail(step("AES cipher creation failed", "AES-256-GCM setup failed"));
  }
  return o;
}

errors::Status Opener::Update(std::span<const uint8_t> in, uint8_t* out) {
  // ctx_ is null after Final and in a moved-from Opener, so both are refused here.
  if (!ctx_ || finished_) return errors::Fail(errors::New("decryption failed"));
  // processed_ grows only after this check, so it stays at or below kMaxPlaintext and the
  // subtraction cannot wrap.
  if (in.size() > kMaxPlaintext - processed_) {
    return errors::Fail(PlaintextTooLong(processed_ + in.size()));
  }
  // EVP lengths are int, so large spans are split: 2.5 GiB goes through as 1, 1 and 0.5 GiB.
  constexpr size_t kMaxPiece = size_t{1} << 30;
  for (size_t off = 0; off < in.size();) {
    const size_t n = std::min(kMaxPiece, in.size() - off);
    int outLen = 0;
    if (EVP_DecryptUpdate(ctx_.get(), out + off, &outLen, in.data() + off, static_cast<int>(n)) !=
            1 ||
        static_cast<size_t>(outLen) != n) {
      return errors::Fail(step("decryption failed", "AES-GCM update failed"));
    }
    off += n;
  }
  processed_ += in.size();
  return {};
}

errors::Status Opener::Final(std::span<const uint8_t, kTagSize> tag) {
  if (!ctx_ || finished_) return errors::Fail(errors::New("decryption failed"));
  // Set before the check, so a failed tag cannot be followed by another try.
  finished_ = true;
  uint8_t rest[16];
  int outLen = 0;
  // The expected tag must be set before the final call, which compares it. GCM holds back no
  // plaintext, so `rest` stays unused and outLen must be 0.
  const bool ok = EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                      const_cast<uint8_t*>(tag.data())) == 1 &&
                  EVP_DecryptFinal_ex(ctx_.get(), rest, &outLen) == 1 && outLen == 0;
  ctx_.reset();
  if (!ok) {
    (void)OpenSSLError("");
    return errors::Fail(errors::New("authentication tag mismatch"));
  }
  return {};
}

}  // namespace sealwick::crypto
