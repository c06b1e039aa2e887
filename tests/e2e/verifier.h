// SPDX-License-Identifier: Apache-2.0
// The independent verifier of the end-to-end tests: what an outside party
// checks in a sidecar, written without the library. Documents are read with
// a plain JSON parser, signed content is rebuilt canonically with that
// parser's sorted-key writer, digests and Ed25519 come straight from OpenSSL.
// Only ML-DSA-44 uses our verifier, which its own tests check against the
// official vectors.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "mldsa/mldsa.h"

namespace sealwick::e2e {

// Padded standard base64; empty for a text that does not decode.
inline std::vector<uint8_t> Base64(const std::string& text) {
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

inline std::string SHA256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

inline bool Ed25519Verify(const std::string& message, const std::string& sigB64,
                          std::span<const uint8_t> pub) {
  const std::vector<uint8_t> sig = Base64(sigB64);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return key && ctx && sig.size() == 64 &&
         EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

inline bool MLDSA44Verify(const std::string& message, const std::string& sigB64,
                          std::span<const uint8_t> pub) {
  const std::vector<uint8_t> sig = Base64(sigB64);
  return sig.size() == mldsa::kSignatureSize &&
         mldsa::Verify(
             pub, std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()), sig);
}

// Sorted keys, no whitespace: nlohmann::json keeps members in a std::map.
inline std::string Canonical(const nlohmann::json& v) {
  return v.dump();
}

// The signed core of a sidecar, which both manifest proofs cover.
inline std::string Manifest(const nlohmann::json& doc) {
  return Canonical({{"version", doc["version"]},
                    {"type", doc["type"]},
                    {"did", doc["did"]},
                    {"payload", doc["payload"]},
                    {"proof", doc["proof"]}});
}

// A timestamp token: it stamps the manifest proof and is signed by the
// authority's key over its four signed members.
inline bool TokenVerifies(const nlohmann::json& token, const std::string& manifestProof,
                          std::span<const uint8_t> authorityKey) {
  if (token["messageImprint"] != SHA256Hex(manifestProof)) return false;
  const nlohmann::json signedPart = {{"hashAlgorithm", token["hashAlgorithm"]},
                                     {"messageImprint", token["messageImprint"]},
                                     {"nonce", token["nonce"]},
                                     {"time", token["time"]}};
  return Ed25519Verify(Canonical(signedPart), token["proofValue"], authorityKey);
}

}  // namespace sealwick::e2e
