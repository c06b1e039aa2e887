// SPDX-License-Identifier: Apache-2.0
#include "testkit/opener.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/openssl.h"

namespace sealwick::testkit {
namespace {

using PKey = crypto::UniquePKey;
using PKeyCtx = crypto::UniquePKeyCtx;
using CipherCtx = crypto::UniqueCipherCtx;
using Bio = crypto::UniqueBIO;

// Makes X25519 key pairs, decrypts envelopes sealed to them and unpacks JSON bundles. An envelope
// is a 32-byte ephemeral public key, a 12-byte nonce, the ciphertext and a 16-byte tag.
// EnvelopeKey derives the AES-256 key from the private key and those first 32 bytes, and
// OpenEnvelope decrypts with it; OpenBundle works separately on JSON text. The string below is
// mixed into the derived key, so the sealing side must use exactly the same bytes.
constexpr char kInfo[] = "Sealwick-X25519-AES256GCM-v1";

bool fail(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return false;
}

// A null key is accepted, so callers can hand over the result of a failed parse or generation
// unchecked. The type test is needed because Ed25519 keys also have 32-byte raw forms and would
// pass the length checks.
std::optional<X25519KeyPair> pairOf(EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_X25519) return std::nullopt;
  X25519KeyPair pair;
  size_t n = 32, m = 32;
  if (EVP_PKEY_get_raw_private_key(key, pair.PrivateKey.data(), &n) != 1 || n != 32 ||
      EVP_PKEY_get_raw_public_key(key, pair.PublicKey.data(), &m) != 1 || m != 32) {
    return std::nullopt;
  }
  return pair;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

PKey rawPrivate(const std::array<uint8_t, 32>& priv) {
  return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
}

// RFC 5869 with HMAC-SHA256, one output block.
bool hkdf32(const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen,
            std::array<uint8_t, 32>& out) {
  uint8_t prk[32];
  unsigned int len = 0;
  // The extract step: the salt is the HMAC key and the shared secret is the message, not the other
  // way round.
  if (HMAC(EVP_sha256(), salt, static_cast<int>(saltLen), ikm, ikmLen, prk, &len) == nullptr ||
      len != 32) {
    return false;
  }
  // The expand step hashes the info text followed by the block counter 1. Building a string from
  // kInfo drops its terminating zero, so the input is 28 characters plus one byte. One SHA-256
  // block already gives the 32 bytes wanted, hence no loop.
  std::string block(kInfo);
  block.push_back('\x01');
  bool ok = HMAC(EVP_sha256(), prk, 32, reinterpret_cast<const uint8_t*>(block.data()),
                 block.size(), out.data(), &len) != nullptr &&
            len == 32;
  OPENSSL_cleanse(prk, sizeof prk);
  return ok;
}

bool decodeBase64(const std::string& text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  // The decoder writes three bytes for each four characters, padding included, so the buffer must
  // have the full size before it is trimmed.
  out.assign(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (text.ends_with("==")) {
    pad = 2;
  } else if (text.ends_with("=")) {
    pad = 1;
  }
  // EVP_DecodeBlock accepts padding anywhere; a padded text must only pad the end.
  if (text.find('=') != std::string::npos && text.find('=') < text.size() - pad) return false;
  // The count n still includes zero bytes that stand for padding: "TQ==" decodes to 3 bytes, less
  // 2 for the padding, which leaves the single byte "M". Empty text gives empty content and
  // succeeds.
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

}  // namespace

X25519KeyPair NewX25519KeyPair() {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  auto pair = pairOf(key.get());
  return pair ? *pair : X25519KeyPair{};
}

std::optional<X25519KeyPair> X25519KeyPairFromPEM(const std::string& privatePEM) {
  Bio bio(BIO_new_mem_buf(privatePEM.data(), static_cast<int>(privatePEM.size())));
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  return pairOf(key.get());
}

std::string X25519PrivatePEM(const X25519KeyPair& pair) {
  // The PEM is built from the private half alone; PublicKey is not read, so a mismatched pair goes
  // unnoticed here.
  PKey key = rawPrivate(pair.PrivateKey);
  Bio bio(BIO_new(BIO_s_mem()));
  if (!key ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  return bioText(bio.get());
}

std::string X25519PublicPEM(const X25519KeyPair& pair) {
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pair.PublicKey.data(), 32));
  Bio bio(BIO_new(BIO_s_mem()));
  if (!key || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return {};
  return bioText(bio.get());
}

std::optional<std::array<uint8_t, 32>> EnvelopeKey(std::string_view envelope,
                                                   const std::array<uint8_t, 32>& privateKey) {
  // 60 is 32 + 12 + 16, the size of an envelope around an empty message.
  if (envelope.size() < 60) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(envelope.data());
  PKey mine = rawPrivate(privateKey);
  PKey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes, 32));
  if (!mine || !theirs) return std::nullopt;
  PKeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  uint8_t shared[32];
  size_t len = sizeof shared;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared, &len) != 1 || len != 32) {
    return std::nullopt;
  }
  std::array<uint8_t, 32> key{};
  // The ephemeral public key doubles as the salt, which ties the derived key to this envelope.
  bool ok = hkdf32(shared, sizeof shared, bytes, 32, key);
  // Wiped before the result is tested, so the shared secret is cleared on failure as well.
  OPENSSL_cleanse(shared, sizeof shared);
  if (!ok) return std::nullopt;
  return key;
}

std::optional<std::string> OpenEnvelope(std::string_view envelope,
                                        const std::array<uint8_t, 32>& privateKey,
                                        std::string* why) {
  // EnvelopeKey makes the same test, but doing it here first gives the caller a more exact reason.
  if (envelope.size() < 60) {
    fail(why, "envelope shorter than 60 bytes");
    return std::nullopt;
  }
  auto key = EnvelopeKey(envelope, privateKey);
  if (!key) {
    fail(why, "key agreement or key derivation failed");
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(envelope.data());
  // For a 100-byte envelope n is 40: the nonce is at 32 to 43, the ciphertext at 44 to 83 and the
  // tag at 84 to 99.
  const size_t n = envelope.size() - 60;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string plain(n, '\0');
  int outLen = 0, finalLen = 0;
  uint8_t tag[16];
  std::memcpy(tag, bytes + 44 + n, 16);
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), bytes + 32) == 1;
  // One update per gigabyte keeps within EVP's int lengths.
  for (size_t off = 0; ok && off < n;) {
    const size_t piece = std::min(n - off, size_t{1} << 30);
    ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + off, &outLen,
                           bytes + 44 + off, static_cast<int>(piece)) == 1;
    // GCM puts out as many bytes as it takes in, so one offset serves both buffers and outLen need
    // not be consulted.
    off += piece;
  }
  // The tag must be set before the final call, which compares it and adds no output. Until that
  // succeeds the text in plain is unauthenticated, so it is returned only afterwards. No
  // associated data is supplied, so a sealer that used some would fail here.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &finalLen) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) {
    fail(why, "authentication failed");
    return std::nullopt;
  }
  return plain;
}

std::optional<OpenedBundle> OpenBundle(std::string_view bundle, std::string* why) {
  // Anyone can seal to a public key, so the bundle may be hostile: parsing
  // does not recurse, but writing a value out again does.
  int deepest = 0;
  // The callback only records the depth; returning true keeps each value in the result.
  auto depth = [&deepest](int d, nlohmann::json::parse_event_t, nlohmann::json&) {
    deepest = std::max(deepest, d);
    return true;
  };
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
  nlohmann::json root = nlohmann::json::parse(bundle, depth, false);
  if (root.is_discarded() || !root.is_object()) {
    fail(why, "bundle is not a JSON object");
    return std::nullopt;
  }
  if (deepest > kMaxBundleDepth) {
    fail(why, "bundle nests deeper than " + std::to_string(kMaxBundleDepth) + " levels");
    return std::nullopt;
  }
  for (const auto& [name, value] : root.items()) {
    if (name != "document" && name != "signature") {
      fail(why, "unexpected member " + name);
      return std::nullopt;
    }
  }
  const auto doc = root.find("document");
  // Two members with both names present leaves no room for a third. The contains tests must
  // precede operator[], which on a mutable object would insert a missing name.
  if (doc == root.end() || !doc->is_object() || doc->size() != 2 || !doc->contains("filename") ||
      !doc->contains("content") || !(*doc)["filename"].is_string() ||
      !(*doc)["content"].is_string()) {
    fail(why, "document must hold exactly filename and content");
    return std::nullopt;
  }
  OpenedBundle out;
  out.Filename = (*doc)["filename"].get<std::string>();
  if (!decodeBase64((*doc)["content"].get<std::string>(), out.Content)) {
    fail(why, "content is not padded standard Base64");
    return std::nullopt;
  }
  // The signature is optional, but if present it must be an object, so an explicit null is
  // refused. It is copied out without being verified.
  if (auto sig = root.find("signature"); sig != root.end()) {
    if (!sig->is_object()) {
      fail(why, "signature is not an object");
      return std::nullopt;
    }
    out.Signature = *sig;
  }
  return out;
}

}  // namespace sealwick::testkit
