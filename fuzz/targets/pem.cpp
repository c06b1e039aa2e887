// SPDX-License-Identifier: Apache-2.0
// Key files: PEM scanning and the three key loaders. A block found is the
// block a clean PEM text of the same type and bytes gives back; a loaded
// Ed25519 key's public half is the one its seed derives (a key file cannot
// pair a seed with a foreign public key); the raw post-quantum key file is
// taken byte for byte.
#include <openssl/evp.h>

#include <algorithm>

#include "crypto/openssl.h"
#include "encoding/base64.h"
#include "harness.h"
#include "pemio/pemio.h"

using namespace sealwick;

namespace {

std::string cleanPEM(const pemio::Block& block) {
  const std::string body = encoding::Base64Encode(block.Bytes);
  std::string out = "-----BEGIN " + block.Type + "-----\n";
  for (size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + "\n";
  return out + "-----END " + block.Type + "-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  pemio::Block block;
  if (pemio::DecodeFirstBlock(text, block)) {
    pemio::Block again;
    const std::string clean = cleanPEM(block);
    fuzz::Check(pemio::DecodeFirstBlock(clean, again), "clean PEM of a found block not found");
    fuzz::CheckEqual(again.Type, block.Type, "block type");
    fuzz::Check(again.Bytes == block.Bytes, "block bytes");
  }

  const std::string& path = fuzz::WriteScratch(text);
  if (auto key = pemio::LoadEd25519PrivateKey(path)) {
    crypto::UniquePKey derived(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key->bytes.data(), 32));
    uint8_t pub[32];
    size_t len = sizeof pub;
    fuzz::Check(derived && EVP_PKEY_get_raw_public_key(derived.get(), pub, &len) == 1,
                "seed of a loaded key unusable");
    fuzz::Check(std::equal(pub, pub + 32, key->bytes.begin() + 32),
                "loaded Ed25519 key's public half is not its seed's");
  }
  (void)pemio::LoadX25519PublicKey(path);
  auto pq = pemio::LoadPQPrivateKey(path);
  // Key files are read whole only up to their cap.
  if (size > pemio::kMaxKeyFileSize) {
    fuzz::Check(!pq, "key file over the cap read");
  } else {
    fuzz::Check(pq && std::ranges::equal(*pq, fuzz::AsBytes(text)), "raw key file bytes");
  }
  return 0;
}
