// PEM scanning and key decoding. The scanner is our own so that "first
// block" and the block-type messages mean exactly what the key files need:
// a block is "-----BEGIN T-----", optional "Name: value" header lines, a
// base64 body and "-----END T-----" with the same T; a candidate that is not
// well formed is skipped and the search goes on after its BEGIN line. The
// DER content is handed to OpenSSL's PKCS #8 and SubjectPublicKeyInfo
// decoders.
#include "pemio/pemio.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>

#include "encoding/base64.h"
#include "fileio/fileio.h"

namespace sealwick::pemio {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The line starting at pos (without its line break) and the position after it.
std::string_view lineAt(std::string_view text, size_t pos, size_t* next) {
  size_t eol = text.find('\n', pos);
  if (eol == std::string_view::npos) {
    *next = text.size();
    return text.substr(pos);
  }
  *next = eol + 1;
  std::string_view line = text.substr(pos, eol - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Tries to read a block whose BEGIN marker starts at pos.
bool blockAt(std::string_view text, size_t pos, Block& out) {
  size_t next;
  std::string_view first = trimRight(lineAt(text, pos, &next));
  if (first.size() < kBegin.size() + kDashes.size() || !first.ends_with(kDashes)) return false;
  std::string_view type =
      first.substr(kBegin.size(), first.size() - kBegin.size() - kDashes.size());

  // Optional RFC 1421 headers, ended by an empty line.
  size_t bodyStart = next;
  {
    size_t p = next;
    size_t after;
    std::string_view line = lineAt(text, p, &after);
    if (line.find(':') != std::string_view::npos && !line.starts_with(kEnd)) {
      while (p < text.size()) {
        line = trimRight(lineAt(text, p, &after));
        p = after;
        if (line.empty()) break;
      }
      bodyStart = p;
    }
  }

  std::string endLine = std::string(kEnd) + std::string(type) + std::string(kDashes);
  std::string body;
  size_t p = bodyStart;
  while (p < text.size()) {
    size_t after;
    std::string_view line = trimRight(lineAt(text, p, &after));
    if (line.starts_with(kEnd)) {
      if (line != endLine) return false;
      auto bytes = encoding::Base64Decode(body);
      if (!bytes) return false;
      out.Type = std::string(type);
      out.Bytes = std::move(*bytes);
      return true;
    }
    for (char c : line) {
      if (c != ' ' && c != '\t') body += c;
    }
    p = after;
  }
  return false;
}

errors::Result<Block> readFirstBlock(const std::string& path) {
  auto text = fileio::ReadAll(path);
  if (!text) return errors::Fail(errors::Wrap(text.error(), "failed to read PEM file"));
  Block block;
  bool found = DecodeFirstBlock(*text, block);
  OPENSSL_cleanse(text->data(), text->size());
  if (!found) return errors::Fail(errors::Newf("no PEM block found in %s", path));
  return block;
}

}  // namespace

bool DecodeFirstBlock(std::string_view text, Block& out) {
  size_t pos = 0;
  for (;;) {
    size_t begin = text.find(kBegin, pos);
    if (begin == std::string_view::npos) return false;
    // The marker has to start a line.
    if ((begin == 0 || text[begin - 1] == '\n') && blockAt(text, begin, out)) return true;
    pos = begin + kBegin.size();
  }
}

errors::Result<crypto::UniquePKey> loadPKCS8PrivateKey(const std::string& path) {
  auto block = readFirstBlock(path);
  if (!block) return errors::Fail(block.error());
  if (block->Type != "PRIVATE KEY") {
    return errors::Fail(
        errors::Newf("expected PRIVATE KEY block, got %q in %s", block->Type, path));
  }
  const unsigned char* p = block->Bytes.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(block->Bytes.size())),
      &PKCS8_PRIV_KEY_INFO_free);
  OPENSSL_cleanse(block->Bytes.data(), block->Bytes.size());
  errors::Error parseErr;
  if (info == nullptr) {
    parseErr = crypto::OpenSSLError("malformed PKCS #8 structure");
  } else if (p != block->Bytes.data() + block->Bytes.size()) {
    ERR_clear_error();
    parseErr = errors::Plain("trailing data after PKCS #8 structure");
  } else {
    crypto::UniquePKey key(EVP_PKCS82PKEY(info.get()));
    if (key != nullptr) return key;
    parseErr = crypto::OpenSSLError("unsupported private key algorithm");
  }
  return errors::Fail(errors::Wrap(parseErr, "failed to parse PKCS8 private key"));
}

errors::Result<crypto::UniquePKey> loadPKIXPublicKey(const std::string& path) {
  auto block = readFirstBlock(path);
  if (!block) return errors::Fail(block.error());
  if (block->Type != "PUBLIC KEY") {
    return errors::Fail(errors::Newf("expected PUBLIC KEY block, got %q in %s", block->Type, path));
  }
  const unsigned char* p = block->Bytes.data();
  crypto::UniquePKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(block->Bytes.size())));
  errors::Error parseErr;
  if (key == nullptr) {
    parseErr = crypto::OpenSSLError("malformed SubjectPublicKeyInfo");
  } else if (p != block->Bytes.data() + block->Bytes.size()) {
    parseErr = errors::Plain("trailing data after SubjectPublicKeyInfo");
  } else {
    return key;
  }
  return errors::Fail(errors::Wrap(parseErr, "failed to parse PKIX public key"));
}

errors::Result<crypto::Ed25519PrivateKey> LoadEd25519PrivateKey(const std::string& path) {
  auto key = loadPKCS8PrivateKey(path);
  if (!key) return errors::Fail(key.error());
  if (EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_ED25519) {
    return errors::Fail(
        errors::Newf("key in %s is not Ed25519 (got %s)", path, crypto::KeyKindName(key->get())));
  }
  crypto::Ed25519PrivateKey out;
  size_t seedLen = 32, pubLen = 32;
  if (EVP_PKEY_get_raw_private_key(key->get(), out.bytes.data(), &seedLen) != 1 || seedLen != 32 ||
      EVP_PKEY_get_raw_public_key(key->get(), out.bytes.data() + 32, &pubLen) != 1 ||
      pubLen != 32) {
    return errors::Fail(errors::Wrap(crypto::OpenSSLError("cannot export Ed25519 key"),
                                     "failed to parse PKCS8 private key"));
  }
  return out;
}

errors::Result<std::array<uint8_t, 32>> LoadX25519PublicKey(const std::string& path) {
  auto key = loadPKIXPublicKey(path);
  if (!key) return errors::Fail(key.error());
  if (EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_X25519) {
    return errors::Fail(
        errors::Newf("key in %s is not X25519 (got %s)", path, crypto::KeyKindName(key->get())));
  }
  std::array<uint8_t, 32> out{};
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key->get(), out.data(), &len) != 1 || len != 32) {
    return errors::Fail(errors::Wrap(crypto::OpenSSLError("cannot export X25519 key"),
                                     "failed to parse PKIX public key"));
  }
  return out;
}

errors::Result<std::vector<uint8_t>> LoadPQPrivateKey(const std::string& path) {
  auto data = fileio::ReadAll(path);
  if (!data) return errors::Fail(errors::Wrap(data.error(), "failed to read PQ private key"));
  std::vector<uint8_t> out(data->begin(), data->end());
  OPENSSL_cleanse(data->data(), data->size());
  return out;
}

}  // namespace sealwick::pemio
