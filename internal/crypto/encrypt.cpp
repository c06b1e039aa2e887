// SPDX-License-Identifier: Apache-2.0
// The envelope through OpenSSL's EVP interfaces: X25519 key generation and
// agreement, the HKDF provider and AES-256-GCM (which takes the CPU's AES
// and carry-less multiply instructions when there are any). Every secret
// (shared secret, content key) is wiped as soon as the cipher holds it.
#include "crypto/encrypt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

#include "crypto/openssl.h"

namespace sealwick::crypto {
namespace {

// A fixed-size secret that is wiped when it goes.
template <size_t N>
struct Secret {
  std::array<uint8_t, N> bytes{};
  Secret() = default;
  // With copying deleted there is no implicit move either, so a secret stays in one place and the
  // functions below fill it through a reference.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised
  // away. As a destructor it also covers the early error returns.
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Builds a two-layer error: what goes to OpenSSLError for the cause, and message names the stage
// wrapped around it.
errors::Error step(std::string_view message, std::string_view what) {
  return errors::Wrap(OpenSSLError(what), std::string(message));
}

errors::Result<UniquePKey> ephemeralKey(const FixedEphemeral* fixed) {
  EVP_PKEY* key = nullptr;
  if (fixed != nullptr) {
    key = EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, fixed->PrivateKey.data(),
                                          fixed->PrivateKey.size());
  } else {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  }
  if (key == nullptr) {
    return errors::Fail(step("failed to generate ephemeral key", "X25519 key generation failed"));
  }
  // Ownership of the raw key passes to the caller here; nothing before this point can return with
  // a live key.
  return UniquePKey(key);
}

errors::Status sharedSecret(EVP_PKEY* ephemeral, const X25519PublicKey& recipient,
                            Secret<32>& out) {
  constexpr std::string_view kMessage = "ECDH key exchange failed";
  UniquePKey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, recipient.data(),
                                                 recipient.size()));
  if (!peer) return errors::Fail(step(kMessage, "invalid X25519 public key"));
  UniquePKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, ephemeral, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return errors::Fail(step(kMessage, "X25519 key agreement failed"));
  }
  // In and out: the room in the buffer going in, the bytes written coming out, which is why it is
  // compared with 32 below.
  size_t len = out.bytes.size();
  if (EVP_PKEY_derive(ctx.get(), out.bytes.data(), &len) != 1) {
    // OpenSSL refuses to hand out an all-zero result; that is the only way
    // a derive over two valid X25519 keys fails.
    (void)OpenSSLError("");
    return errors::Fail(errors::Wrap(
        errors::Plain("all-zero shared secret (the recipient key is a low-order point)"),
        std::string(kMessage)));
  }
  // Checked here too, so the rule holds whatever the library does.
  static constexpr std::array<uint8_t, 32> kZero{};
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so the check tells nothing about
  // the secret through timing.
  if (len != out.bytes.size() || CRYPTO_memcmp(out.bytes.data(), kZero.data(), 32) == 0) {
    return errors::Fail(errors::Wrap(
        errors::Plain("all-zero shared secret (the recipient key is a low-order point)"),
        std::string(kMessage)));
  }
  return {};
}

// Fills out with the AES key. The salt must be the ephemeral public key exactly as it stands in
// the header, since the recipient derives the same key from those bytes.
errors::Status contentKey(const Secret<32>& shared, std::span<const uint8_t, 32> salt,
                          Secret<32>& out) {
  constexpr std::string_view kMessage = "HKDF derivation failed";
  UniqueKDF kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return errors::Fail(step(kMessage, "HKDF is not available"));
  UniqueKDFCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return errors::Fail(step(kMessage, "HKDF context creation failed"));
  // A writable array because the parameter constructor takes a non-const char pointer; the length
  // 0 passed with it makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  // No mode is set, so HKDF runs its default, extract followed by expand. The const_casts only
  // satisfy the constructors' signatures, as the derivation reads these inputs. The end marker
  // must come last.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(shared.bytes.data()), shared.bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kHKDFInfo.data()),
                                        kHKDFInfo.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), out.bytes.data(), out.bytes.size(), params) != 1) {
    return errors::Fail(step(kMessage, "HKDF derivation failed"));
  }
  return {};
}

}  // namespace

// Only the import is tried, with no key agreement, so an all-zero shared secret is reported later,
// by sharedSecret during sealing.
errors::Status CheckX25519PublicKey(const X25519PublicKey& key) {
  UniquePKey pkey(
      EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, key.data(), key.size()));
  if (!pkey) return errors::Fail(OpenSSLError("X25519 public key refused"));
  return {};
}

errors::Error PlaintextTooLong(uint64_t length) {
  return errors::Newf("plaintext too large: %d bytes; one envelope holds at most %d", length,
                      kMaxPlaintext);
}

// The order matters: the public key goes into header_ first because contentKey reads its salt from
// there, and the nonce is set only once the cipher, its key and the nonce length are in place. An
// error on the way drops the half-built sealer.
errors::Result<Sealer> Sealer::New(const X25519PublicKey& recipient, const FixedEphemeral* fixed) {
  auto ephemeral = ephemeralKey(fixed);
  if (!ephemeral) return errors::Fail(ephemeral.error());
  Sealer s;
  size_t pubLen = kEphemeralKeySize;
  if (EVP_PKEY_get_raw_public_key(ephemeral->get(), s.header_.data(), &pubLen) != 1 ||
      pubLen != kEphemeralKeySize) {
    return errors::Fail(step("failed to generate ephemeral key", "X25519 public key unavailable"));
  }

  // Both secrets are locals, so they are wiped when New returns, after the cipher context has
  // taken its own copy of the key.
  Secret<32> shared;
  if (auto st = sharedSecret(ephemeral->get(), recipient, shared); !st) {
    return errors::Fail(st.error());
  }
  Secret<32> key;
  if (auto st = contentKey(shared, std::span(s.header_).first<kEphemeralKeySize>(), key); !st) {
    return errors::Fail(st.error());
  }

  // The fetched cipher may be released at the end of New, since the context keeps its own
  // reference to it.
  UniqueCipher cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  s.ctx_.reset(EVP_CIPHER_CTX_new());
  // The null nonce leaves the context keyed but not ready to encrypt; the second init below
  // completes it.
  if (!cipher || !s.ctx_ ||
      EVP_EncryptInit_ex2(s.ctx_.get(), cipher.get(), key.bytes.data(), nullptr, nullptr) != 1) {
    return errors::Fail(step("AES cipher creation failed", "AES-256 setup failed"));
  }
  if (EVP_CIPHER_CTX_ctrl(s.ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1) {
    return errors::Fail(step("GCM creation failed", "GCM setup failed"));
  }

  // The nonce is written straight into header_, at bytes 32 to 43, so the bytes sent to the
  // recipient are the very ones the cipher uses.
  uint8_t* nonce = s.header_.data() + kEphemeralKeySize;
  if (fixed != nullptr) {
    std::memcpy(nonce, fixed->Nonce.data(), kNonceSize);
  } else if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return errors::Fail(step("nonce generation failed", "random source failed"));
  }
  // Null cipher and key keep those already set, and only the nonce is added.
  if (EVP_EncryptInit_ex2(s.ctx_.get(), nullptr, nullptr, nonce, nullptr) != 1) {
    return errors::Fail(step("encryption failed", "GCM nonce refused"));
  }
  return s;
}

errors::Status Sealer::Update(std::span<const uint8_t> in, uint8_t* out) {
  if (!ctx_ || finished_) return errors::Fail(errors::New("encryption failed"));
  // Written as a subtraction so that it can't overflow; processed_ never exceeds kMaxPlaintext, so
  // it can't go below zero either. With 10 bytes left, a piece of 11 is refused before any of it
  // is encrypted.
  if (in.size() > kMaxPlaintext - processed_) {
    return errors::Fail(PlaintextTooLong(processed_ + in.size()));
  }
  // EVP takes int lengths; pieces stay far below that in practice.
  constexpr size_t kMaxPiece = size_t{1} << 30;
  // An input of 2.5 GiB goes through as 1, 1 and 0.5 GiB. An empty one skips the loop and
  // succeeds.
  for (size_t off = 0; off < in.size();) {
    const size_t n = std::min(kMaxPiece, in.size() - off);
    int outLen = 0;
    // GCM works as a stream cipher and gives out as many bytes as it takes in. The offsets into
    // out rely on that, so any other count is an error.
    if (EVP_EncryptUpdate(ctx_.get(), out + off, &outLen, in.data() + off, static_cast<int>(n)) !=
            1 ||
        static_cast<size_t>(outLen) != n) {
      return errors::Fail(step("encryption failed", "AES-GCM update failed"));
    }
    off += n;
  }
  // Counted only after every piece has gone through, so a failed call leaves the total as it was.
  processed_ += in.size();
  return {};
}

errors::Result<std::array<uint8_t, kTagSize>> Sealer::Final() {
  if (!ctx_ || finished_) return errors::Fail(errors::New("encryption failed"));
  // Set before the work, so a failed attempt also ends the sealer and neither Update nor Final can
  // run again.
  finished_ = true;
  uint8_t rest[16];
  int outLen = 0;
  std::array<uint8_t, kTagSize> tag{};
  // The tag exists only after the final step, and the short-circuit keeps that order. GCM holds
  // back no ciphertext, so rest must stay empty; the envelope has no place for extra bytes.
  if (EVP_EncryptFinal_ex(ctx_.get(), rest, &outLen) != 1 || outLen != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1) {
    return errors::Fail(step("encryption failed", "AES-GCM tag failed"));
  }
  ctx_.reset();
  return tag;
}

errors::Result<std::vector<uint8_t>> Encrypt(std::span<const uint8_t> plaintext,
                                             const X25519PublicKey& recipient,
                                             const FixedEphemeral* fixed) {
  // Checked before New, so an oversized plaintext costs no key generation, and before the size
  // below is added up.
  if (plaintext.size() > kMaxPlaintext) return errors::Fail(PlaintextTooLong(plaintext.size()));
  auto sealer = Sealer::New(recipient, fixed);
  if (!sealer) return errors::Fail(sealer.error());
  // Sized once for all three parts: 100 bytes of plaintext give 160, with the header at 0 to 43,
  // the ciphertext at 44 to 143 and the tag at 144 to 159.
  std::vector<uint8_t> out(plaintext.size() + kEnvelopeOverhead);
  std::memcpy(out.data(), sealer->Header().data(), kEnvelopeHeaderSize);
  if (auto st = sealer->Update(plaintext, out.data() + kEnvelopeHeaderSize); !st) {
    return errors::Fail(st.error());
  }
  auto tag = sealer->Final();
  if (!tag) return errors::Fail(tag.error());
  std::memcpy(out.data() + kEnvelopeHeaderSize + plaintext.size(), tag->data(), kTagSize);
  return out;
}

}  // namespace sealwick::crypto
