// SPDX-License-Identifier: Apache-2.0
// PEM scanning and key decoding. The scanner is our own so that "first
// block" and the block-type messages mean exactly what the key files need:
// a block is "-----BEGIN T-----", optional "Name: value" header lines, a
// base64 body and "-----END T-----" with the same T. A candidate that is not
// well formed is dropped and the search goes on; a BEGIN line always starts
// a new candidate. The scan reads each line once, so a file of a million
// BEGIN lines costs no more than its length. The DER content is handed to
// OpenSSL's PKCS #8 and SubjectPublicKeyInfo decoders.
#include "pemio/pemio.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>

#include "encoding/base64.h"
#include "fileio/fileio.h"
#include "text/format.h"

namespace sealwick::pemio {
namespace {

using text::Format;

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The line starting at pos (without its line break) and the position after it.
std::string_view lineAt(std::string_view text, size_t pos, size_t* next) {
  // Callers pass a pos below text.size(), so *next lands beyond pos and the scan moves forward
  // with every line.
  size_t eol = text.find('\n', pos);
  if (eol == std::string_view::npos) {
    *next = text.size();
    // A last line without a line break keeps a final '\r'; trimRight takes it off later.
    return text.substr(pos);
  }
  *next = eol + 1;
  std::string_view line = text.substr(pos, eol - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Leading blanks stay, so an indented BEGIN or END line is not recognised as one.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The type of a BEGIN line ("-----BEGIN T-----", trailing blanks removed),
// or false when the line is not one.
bool beginType(std::string_view line, std::string_view* type) {
  // The fixed parts take 11 + 5 = 16 characters, so the subtraction below cannot wrap. "-----BEGIN
  // PRIVATE KEY-----" has 27 and yields a type of 27 - 11 - 5 = 11 characters; "-----BEGIN -----"
  // is accepted with an empty type.
  if (!line.starts_with(kBegin) || line.size() < kBegin.size() + kDashes.size() ||
      !line.ends_with(kDashes))
    return false;
  *type = line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
  return true;
}

errors::Result<Block> readFirstBlock(const std::string& path) {
  auto text = fileio::ReadAll(path, kMaxKeyFileSize);
  if (!text)
    return errors::Fail(errors::Wrap(errors::Wrap(text.error(), path), "failed to read PEM file"));
  Block block;
  bool found = DecodeFirstBlock(*text, block);
  // The block owns copies of its type and content, so the file's text can be wiped here, whether
  // or not a block was found.
  OPENSSL_cleanse(text->data(), text->size());
  if (!found) return errors::Fail(errors::Newf("no PEM block found in %s", path));
  return block;
}

}  // namespace

// A state machine over lines: a BEGIN line opens a candidate, the line after it decides between
// headers and body, and an END line either completes the block or sends the search back to None.
// out is written on success only, so after false it is as the caller left it.
bool DecodeFirstBlock(std::string_view text, Block& out) {
  enum class Section { None, AfterBegin, Headers, Body };
  Section section = Section::None;
  // A view into text rather than a copy; it is copied into out.Type once the block is complete.
  std::string_view type;
  std::string body;
  // Never reallocated, so wiping it leaves no copy of a key behind.
  body.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t next;
    std::string_view raw = lineAt(text, pos, &next);
    std::string_view line = trimRight(raw);
    pos = next;
    // Tested before the section is looked at, so a BEGIN line counts even inside headers or a
    // body. BEGIN A, some base64, BEGIN B, more base64, END B gives block B with its own body
    // alone.
    if (std::string_view t; beginType(line, &t)) {
      type = t;
      body.clear();
      section = Section::AfterBegin;
      continue;
    }
    switch (section) {
      case Section::None:
        continue;
      case Section::AfterBegin:
        // RFC 1421 headers ("Proc-Type: ..."), if any, run to an empty line.
        if (raw.find(':') != std::string_view::npos && !raw.starts_with(kEnd)) {
          // A colon is no base64 character, so it marks a header here; the second test keeps an
          // END line whose type holds a colon from being taken for one.
          section = Section::Headers;
          continue;
        }
        // This line is already body text or the END line, so it must leave the switch by break and
        // be handled below; continue would lose it.
        section = Section::Body;
        break;
      // Everything up to the empty line is skipped, an END line included, so an END line does not
      // close a candidate that is still in its headers.
      case Section::Headers:
        if (line.empty()) section = Section::Body;
        continue;
      case Section::Body:
        break;
    }
    if (line.starts_with(kEnd)) {
      // Set before the checks, so each continue below drops the candidate and leaves the scan
      // looking for the next BEGIN line.
      section = Section::None;
      // For the type PRIVATE KEY the line must have 9 + 11 + 5 = 25 characters. With the exact
      // length settled first, a type that merely begins with T cannot match.
      if (line.size() != kEnd.size() + type.size() + kDashes.size() ||
          line.substr(kEnd.size(), type.size()) != type || !line.ends_with(kDashes))
        continue;
      auto bytes = encoding::Base64Decode(body);
      OPENSSL_cleanse(body.data(), body.size());
      if (!bytes) continue;
      out.Type = std::string(type);
      out.Bytes = std::move(*bytes);
      return true;
    }
    for (char c : line) {
      if (c != ' ' && c != '\t') body += c;
    }
  }
  OPENSSL_cleanse(body.data(), body.size());
  return false;
}

namespace {

// Asks the source until the block opens or the source gives up.
errors::Result<SecretBytes> unlock(const Block& block, const std::string& path,
                                   const PassphraseSource& source) {
  // The loop has no limit of its own: it ends with a decrypted key, with an error from the source,
  // or with any decryption error other than a wrong passphrase.
  for (int attempt = 1;; ++attempt) {
    // pass lives for one turn, so its SecretBytes wipes each passphrase before the next one is
    // asked for.
    auto pass = source(path, attempt);
    if (!pass) return errors::Fail(errors::Wrap(pass.error(), Format("cannot unlock %s", path)));
    auto der = DecryptPrivateKeyInfo(block.Bytes, pass->Text());
    if (der) return der;
    // Malformed DER or scrypt parameters out of bounds would fail the same way under any
    // passphrase, so asking again would be pointless.
    if (!errors::Is(der.error(), ErrWrongPassphrase()))
      return errors::Fail(errors::Wrap(der.error(), Format("cannot unlock %s", path)));
  }
}

// The block's PKCS #8 DER, decrypted when it is an encrypted block and a
// source was given.
errors::Result<Block> privateKeyBlock(const std::string& path, const PassphraseSource* source) {
  auto block = readFirstBlock(path);
  if (!block) return errors::Fail(block.error());
  // Without a source an encrypted block passes through with its type unchanged, and the type check
  // in loadPKCS8PrivateKey then names that type in its error.
  if (block->Type == kEncryptedBlock && source != nullptr) {
    auto der = unlock(*block, path, *source);
    OPENSSL_cleanse(block->Bytes.data(), block->Bytes.size());
    if (!der) return errors::Fail(der.error());
    // Relabelled so that callers handle one form whether or not the file was encrypted. The bytes
    // are copied because der wipes its own when it goes.
    block->Type = std::string(kPrivateBlock);
    block->Bytes.assign(der->Bytes().begin(), der->Bytes().end());
  }
  return block;
}

errors::Result<crypto::UniquePKey> loadPKCS8PrivateKey(const std::string& path,
                                                       const PassphraseSource* source) {
  auto block = privateKeyBlock(path, source);
  if (!block) return errors::Fail(block.error());
  if (block->Type != "PRIVATE KEY") {
    return errors::Fail(
        errors::Newf("expected PRIVATE KEY block, got %q in %s", block->Type, path));
  }
  const unsigned char* p = block->Bytes.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(block->Bytes.size())),
      &PKCS8_PRIV_KEY_INFO_free);
  // info holds its own copy of the key by now. Wiping changes neither the buffer's address nor its
  // size, so the comparison with p below still tells whether the structure filled the block.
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
  // d2i_PUBKEY advances p past what it has parsed, so a p short of the buffer's end means extra
  // bytes after the key.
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

}  // namespace

errors::Result<crypto::Ed25519PrivateKey> LoadEd25519PrivateKey(
    const std::string& path, const PassphraseSource* passphrase) {
  auto key = loadPKCS8PrivateKey(path, passphrase);
  if (!key) return errors::Fail(key.error());
  if (EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_ED25519) {
    return errors::Fail(
        errors::Newf("key in %s is not Ed25519 (got %s)", path, crypto::KeyKindName(key->get())));
  }
  crypto::Ed25519PrivateKey out;
  // Each length goes in as the room available and comes back as the bytes written. The seed fills
  // bytes 0 to 31 of out and the public key bytes 32 to 63.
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
  // Raw Ed25519 and X25519 public keys are both 32 bytes long, so the length check below could not
  // tell them apart.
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

errors::Result<std::array<uint8_t, 32>> LoadX25519PrivateKey(const std::string& path,
                                                             const PassphraseSource* passphrase) {
  auto key = loadPKCS8PrivateKey(path, passphrase);
  if (!key) return errors::Fail(key.error());
  if (EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_X25519) {
    return errors::Fail(
        errors::Newf("key in %s is not X25519 (got %s)", path, crypto::KeyKindName(key->get())));
  }
  std::array<uint8_t, 32> out{};
  size_t len = out.size();
  if (EVP_PKEY_get_raw_private_key(key->get(), out.data(), &len) != 1 || len != 32) {
    return errors::Fail(errors::Wrap(crypto::OpenSSLError("cannot export X25519 key"),
                                     "failed to parse PKCS8 private key"));
  }
  return out;
}

errors::Result<std::vector<uint8_t>> LoadPQPrivateKey(const std::string& path,
                                                      const PassphraseSource* passphrase) {
  auto data = fileio::ReadAll(path, kMaxKeyFileSize);
  if (!data) return errors::Fail(errors::Wrap(data.error(), "failed to read PQ private key"));
  // The raw key never starts like PEM armour but by chance; a real key of
  // 2,560 bytes is taken as it is.
  const bool pem = passphrase != nullptr && data->size() != kMLDSA44PrivateKeySize &&
                   data->find("-----BEGIN ") != std::string::npos;
  // Without a passphrase source a PEM file takes this path too and comes back as its text,
  // undecoded.
  if (!pem) {
    std::vector<uint8_t> out(data->begin(), data->end());
    OPENSSL_cleanse(data->data(), data->size());
    return out;
  }
  // privateKeyBlock reads the file again by its path, so this copy has served its purpose.
  OPENSSL_cleanse(data->data(), data->size());
  auto block = privateKeyBlock(path, passphrase);
  if (!block) return errors::Fail(errors::Wrap(block.error(), "failed to read PQ private key"));
  // An encrypted block does not get here under its own type: a source is present, so
  // privateKeyBlock has either decrypted and relabelled it or failed.
  if (block->Type != kPrivateBlock) {
    OPENSSL_cleanse(block->Bytes.data(), block->Bytes.size());
    return errors::Fail(
        errors::Newf("expected PRIVATE KEY block, got %q in %s", block->Type, path));
  }
  auto key = MLDSA44FromPrivateKeyInfo(block->Bytes);
  OPENSSL_cleanse(block->Bytes.data(), block->Bytes.size());
  if (!key) return errors::Fail(errors::Wrap(key.error(), "failed to read PQ private key"));
  return std::vector<uint8_t>(key->Bytes().begin(), key->Bytes().end());
}

std::optional<std::string> ReadableKeyWarning(const std::string& path) {
  auto info = fileio::Info(path);
  // 0044 joins the read bits of group (0040) and others (0004). Mode 0640 leaves 0040 and earns
  // the warning; 0600 and 0620 leave 0 and do not, since write bits are not looked at. A file
  // whose information cannot be had gives no warning either.
  if (!info || (info->Permissions & 0044) == 0) return std::nullopt;
  std::string mode = "0";
  // One octal digit a turn, the owner's first: 0640 shifted by 6, 3 and 0 and masked with 7 gives
  // 6, 4 and 0, so mode becomes "0640".
  for (int shift = 6; shift >= 0; shift -= 3)
    mode += static_cast<char>('0' + ((info->Permissions >> shift) & 7));
  return text::Format(
      "private key %s is readable by group or others (mode %s); it should be readable by its "
      "owner only (chmod 600)",
      path, mode);
}

}  // namespace sealwick::pemio
