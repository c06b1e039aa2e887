// Ed25519 signing through OpenSSL's one-shot EVP_DigestSign (no digest: pure
// Ed25519), ML-DSA-44 signing through the mldsa package, and the streamed
// file digest.
#include "crypto/sign.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "crypto/openssl.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "fileio/fileio.h"

namespace sealwick::crypto {

namespace {

// The OpenSSL keys made from the last 64-byte key this thread signed with.
// Building them costs two point operations, as much as a signature, and a
// run signs every file with the same key.
struct Ed25519Keys {
  std::array<uint8_t, 64> key{};
  UniquePKey priv, pub;
  ~Ed25519Keys() { OPENSSL_cleanse(key.data(), key.size()); }
};

const Ed25519Keys* ed25519KeysFor(std::span<const uint8_t, 64> key) {
  thread_local Ed25519Keys cache;
  if (cache.priv != nullptr && CRYPTO_memcmp(cache.key.data(), key.data(), key.size()) == 0) {
    return &cache;
  }
  cache.priv.reset(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, key.data(), 32));
  cache.pub.reset(EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, key.data() + 32, 32));
  if (cache.priv == nullptr || cache.pub == nullptr) {
    cache.priv.reset();
    cache.pub.reset();
    return nullptr;
  }
  std::copy(key.begin(), key.end(), cache.key.begin());
  return &cache;
}

}  // namespace

errors::Result<std::string> SignEd25519(std::span<const uint8_t> message,
                                        std::span<const uint8_t, 64> key) {
  const Ed25519Keys* keys = ed25519KeysFor(key);
  UniqueMDCtx ctx(EVP_MD_CTX_new());
  std::array<uint8_t, 64> sig;
  size_t sigLen = sig.size();
  if (keys == nullptr || ctx == nullptr ||
      EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, keys->priv.get(),
                            nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &sigLen, message.data(), message.size()) != 1 ||
      sigLen != sig.size()) {
    return errors::Fail(errors::Wrap(OpenSSLError("signing error"), "Ed25519 signing failed"));
  }
  // Checked under the public half of the key, the one verifiers will use.
  UniqueMDCtx vctx(EVP_MD_CTX_new());
  if (vctx == nullptr ||
      EVP_DigestVerifyInit_ex(vctx.get(), nullptr, nullptr, nullptr, nullptr, keys->pub.get(),
                              nullptr) != 1 ||
      EVP_DigestVerify(vctx.get(), sig.data(), sig.size(), message.data(), message.size()) != 1) {
    ERR_clear_error();
    return errors::Fail(errors::New("Ed25519 signature does not verify under the signing key"));
  }
  return encoding::Base64Encode(sig);
}

errors::Result<std::string> HashFile(const std::string& path) {
  auto got = HashAndCount(path);
  if (!got) return errors::Fail(got.error());
  return std::move(got->Hex);
}

const errors::Error& ErrFileChanged() {
  static const errors::Error err = errors::Plain("file changed while it was read");
  return err;
}

errors::Result<FileDigest> HashAndCount(const std::string& path) {
  // Opened without waiting for a FIFO's writer, and streams are refused: a
  // pipe or a device among the files of a directory must not hang the run.
  auto file = fileio::File::Open(path, /*nonBlocking=*/true);
  if (!file) return errors::Fail(errors::Wrap(file.error(), "failed to open file for hashing"));
  if (file->IsStream()) {
    return errors::Fail(errors::Wrap(errors::Plain("not a regular file"), "failed to hash file"));
  }
  auto before = file->Info();
  if (!before) return errors::Fail(errors::Wrap(before.error(), "failed to stat file"));
  file->AdviseSequential();

  // 1 MiB keeps the number of reads small on big files; small files get a
  // buffer just large enough to see their end in one read.
  constexpr size_t kChunk = 1 << 20;
  const int64_t hint = before->Size;
  size_t bufSize =
      hint < 0 ? kChunk : std::clamp<size_t>(static_cast<size_t>(hint) + 1, 4096, kChunk);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[bufSize]);

  UniqueMDCtx ctx(EVP_MD_CTX_new());
  if (ctx == nullptr || EVP_DigestInit_ex2(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return errors::Fail(errors::Wrap(OpenSSLError("digest unavailable"), "failed to hash file"));
  }
  int64_t count = 0;
  for (;;) {
    auto n = file->Read(std::span(buf.get(), bufSize));
    if (!n) return errors::Fail(errors::Wrap(n.error(), "failed to hash file"));
    if (*n == 0) break;
    count += static_cast<int64_t>(*n);
    if (EVP_DigestUpdate(ctx.get(), buf.get(), *n) != 1) {
      return errors::Fail(errors::Wrap(OpenSSLError("digest error"), "failed to hash file"));
    }
  }
  // What was read must be the whole of one unchanged file: the same size
  // and time before and after, as many bytes as that size, and the path
  // still naming it (not a file renamed over it meanwhile).
  auto after = file->Info();
  auto named = fileio::Info(path);
  if (!after || !named || after->Size != before->Size ||
      after->ModifiedNanos != before->ModifiedNanos || count != after->Size ||
      !named->SameFile(*before)) {
    return errors::Fail(ErrFileChanged());
  }
  std::array<uint8_t, 32> digest;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) {
    return errors::Fail(errors::Wrap(OpenSSLError("digest error"), "failed to hash file"));
  }
  return FileDigest{encoding::HexEncode(digest), count};
}

}  // namespace sealwick::crypto
