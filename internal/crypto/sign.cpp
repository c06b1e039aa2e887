// SPDX-License-Identifier: Apache-2.0
// Ed25519 signing through OpenSSL's one-shot EVP_DigestSign (no digest: pure
// Ed25519) with the key object and a signing context per thread kept across
// files, and the streamed file digest.
#include "crypto/sign.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "crypto/openssl.h"
#include "crypto/threadcache.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "fileio/fileio.h"

namespace sealwick::crypto {

struct Ed25519Key::State {
  UniquePKey priv;
  // Tells this key's signing contexts from those of keys that lived at the
  // same address before.
  uint64_t id = 0;
};

namespace {

std::atomic<uint64_t> nextKeyID{1};
// Whether a signing context can sign again after a one-shot signature. It can
// in the OpenSSL releases we know; should one refuse, every later signature
// starts a fresh context instead of failing first.
std::atomic<bool> contextsReusable{true};

errors::Error signingError() {
  return errors::Wrap(OpenSSLError("signing error"), "Ed25519 signing failed");
}

// The signing context this thread last used, and the key it was made for.
struct SigningContext {
  uint64_t keyID = 0;
  UniqueMDCtx ctx;
};

bool initContext(SigningContext& sc, const Ed25519Key::State& key) {
  sc.keyID = 0;
  // Always a new context: initialising a used one again keeps the key it was
  // first given, whatever key is passed.
  sc.ctx.reset(EVP_MD_CTX_new());
  if (sc.ctx == nullptr || EVP_DigestSignInit_ex(sc.ctx.get(), nullptr, nullptr, nullptr, nullptr,
                                                 key.priv.get(), nullptr) != 1) {
    return false;
  }
  sc.keyID = key.id;
  return true;
}

bool signOnce(EVP_MD_CTX* ctx, std::span<const uint8_t> message, std::array<uint8_t, 64>& sig) {
  size_t len = sig.size();
  return EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) == 1 &&
         len == sig.size();
}

}  // namespace

Ed25519Key::Ed25519Key(std::unique_ptr<State> st) : st_(std::move(st)) {}
Ed25519Key::~Ed25519Key() = default;

errors::Result<std::shared_ptr<const Ed25519Key>> Ed25519Key::Prepare(
    std::span<const uint8_t, 64> key) {
  auto st = std::make_unique<State>();
  st->priv.reset(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, key.data(), 32));
  UniquePKey pub(EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, key.data() + 32, 32));
  if (st->priv == nullptr || pub == nullptr) return errors::Fail(signingError());
  st->id = nextKeyID.fetch_add(1);

  // The one check of the key: a signature made with it verifies under the
  // public half of the 64-byte form, the key verifiers are given.
  static constexpr std::string_view kProbe = "sealwick key check";
  const std::span<const uint8_t> probe(reinterpret_cast<const uint8_t*>(kProbe.data()),
                                       kProbe.size());
  SigningContext sc;
  std::array<uint8_t, 64> sig;
  if (!initContext(sc, *st) || !signOnce(sc.ctx.get(), probe, sig)) {
    return errors::Fail(signingError());
  }
  UniqueMDCtx vctx(EVP_MD_CTX_new());
  if (vctx == nullptr ||
      EVP_DigestVerifyInit_ex(vctx.get(), nullptr, nullptr, nullptr, nullptr, pub.get(), nullptr) !=
          1 ||
      EVP_DigestVerify(vctx.get(), sig.data(), sig.size(), probe.data(), probe.size()) != 1) {
    ERR_clear_error();
    return errors::Fail(errors::New("Ed25519 signature does not verify under the signing key"));
  }
  return std::shared_ptr<const Ed25519Key>(new Ed25519Key(std::move(st)));
}

errors::Result<std::string> Ed25519Key::Sign(std::span<const uint8_t> message) const {
  // One context per thread, kept across signatures: setting one up costs
  // about a tenth of the signature.
  SigningContext& sc = ThreadCached<SigningContext>();
  std::array<uint8_t, 64> sig;
  bool signedOK = false;
  if (sc.keyID == st_->id && contextsReusable.load(std::memory_order_relaxed)) {
    signedOK = signOnce(sc.ctx.get(), message, sig);
    if (!signedOK) {
      ERR_clear_error();
      contextsReusable.store(false, std::memory_order_relaxed);
    }
  }
  if (!signedOK) {
    if (!initContext(sc, *st_) || !signOnce(sc.ctx.get(), message, sig)) {
      sc.keyID = 0;
      return errors::Fail(signingError());
    }
  }
  return encoding::Base64Encode(sig);
}

namespace {

// The key this thread last signed with through SignEd25519, prepared.
struct PreparedEd25519 {
  std::array<uint8_t, 64> key{};
  std::shared_ptr<const Ed25519Key> prepared;
  ~PreparedEd25519() { OPENSSL_cleanse(key.data(), key.size()); }
};

}  // namespace

errors::Result<std::string> SignEd25519(std::span<const uint8_t> message,
                                        std::span<const uint8_t, 64> key) {
  PreparedEd25519& cache = ThreadCached<PreparedEd25519>();
  if (cache.prepared == nullptr || CRYPTO_memcmp(cache.key.data(), key.data(), key.size()) != 0) {
    auto prepared = Ed25519Key::Prepare(key);
    if (!prepared) return errors::Fail(prepared.error());
    cache.prepared = std::move(*prepared);
    std::copy(key.begin(), key.end(), cache.key.begin());
  }
  return cache.prepared->Sign(message);
}

namespace {

// SHA-256 fetched once: an implicit fetch on every digest costs as much as
// hashing a small file.
const EVP_MD* sha256() {
  static EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : const_cast<EVP_MD*>(EVP_sha256());
  }();
  return md;
}

}  // namespace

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
  return HashAndCount(fileio::Dir(), path);
}

errors::Result<FileDigest> HashAndCount(const fileio::Dir& dir, const std::string& name) {
  // Opened without waiting for a FIFO's writer, and streams are refused: a
  // pipe or a device among the files of a directory must not hang the run.
  auto file = fileio::File::OpenAt(dir, name, /*nonBlocking=*/true);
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

  // One digest context per thread, reset for each file.
  UniqueMDCtx& ctx = ThreadCached<UniqueMDCtx>();
  if (ctx == nullptr) ctx.reset(EVP_MD_CTX_new());
  if (ctx == nullptr || EVP_DigestInit_ex2(ctx.get(), sha256(), nullptr) != 1) {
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
  auto named = dir.Info(name);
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
