// SPDX-License-Identifier: Apache-2.0
// Multikey and JWK key texts.
#include "encoding/multikey.h"

#include <algorithm>

#include "encoding/base64.h"
#include "encoding/multibase.h"

namespace sealwick::encoding {
namespace {

// Turns 32-byte public keys into text and back, with the caller's KeyType choosing the header or
// curve name that the text must carry. A Multikey is "z" before the base58 form of a two-byte
// header and the key, so both directions build on the base58 pair here. DecodePublicKey32 accepts
// that form beside the plain multibase one, which it tries first. JWKDecode takes separate fields
// and reads its key as base64url instead.
constexpr std::string_view kBase58Alphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Multicodec headers: the varints of 0xed (ed25519-pub) and 0xec (x25519-pub).
std::array<uint8_t, 2> header(KeyType type) {
  // Both codes exceed 127, so each varint needs two bytes: 0xed carries the low seven bits 0x6d
  // plus the continuation bit, and 0x01 the remaining bit.
  return type == KeyType::Ed25519 ? std::array<uint8_t, 2>{0xed, 0x01}
                                  : std::array<uint8_t, 2>{0xec, 0x01};
}

// A Multikey of 32 bytes is 47 or 48 characters; anything much longer is no
// key, and is not worth the quadratic decode.
constexpr size_t kMaxMultikeyText = 64;

}  // namespace

// JWKDecode compares crv with these names, so their spelling decides which keys are accepted, not
// just how messages read.
std::string_view KeyTypeName(KeyType type) {
  return type == KeyType::Ed25519 ? "Ed25519" : "X25519";
}

// Each digit multiplies the number so far by 58 and adds itself, while every leading "1" stands
// for one zero byte: "121" gives 00 3a.
errors::Result<std::vector<uint8_t>> Base58BTCDecode(std::string_view text) {
  std::vector<uint8_t> out;  // little-endian digits in base 256
  size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  for (size_t i = zeros; i < text.size(); ++i) {
    const size_t digit = kBase58Alphabet.find(text[i]);
    if (digit == std::string_view::npos) {
      // The position counts within the text passed in; MultikeyDecode has already cut off the "z",
      // so its positions start after that.
      return errors::Fail(errors::Newf("illegal base58 data at input byte %d", i));
    }
    uint32_t carry = static_cast<uint32_t>(digit);
    for (uint8_t& b : out) {
      // The carry stays at most 57, since 255 * 58 + 57 is 14847 and 14847 >> 8 is 57.
      carry += static_cast<uint32_t>(b) * 58;
      b = static_cast<uint8_t>(carry);
      carry >>= 8;
    }
    for (; carry != 0; carry >>= 8) out.push_back(static_cast<uint8_t>(carry));
  }
  // The digits are still little-endian, so the leading zeros go at the end and the reversal brings
  // them to the front.
  out.insert(out.end(), zeros, 0);
  std::reverse(out.begin(), out.end());
  return out;
}

std::string Base58BTCEncode(std::span<const uint8_t> data) {
  std::vector<uint8_t> digits;  // little-endian digits in base 58
  size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  for (size_t i = zeros; i < data.size(); ++i) {
    uint32_t carry = data[i];
    for (uint8_t& d : digits) {
      carry += static_cast<uint32_t>(d) << 8;
      d = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    // A carry of up to 255 can add two digits: 255 is 4 * 58 + 23, written "5Q".
    for (; carry != 0; carry /= 58) digits.push_back(static_cast<uint8_t>(carry % 58));
  }
  std::string text(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) text += kBase58Alphabet[*it];
  return text;
}

errors::Result<std::array<uint8_t, 32>> MultikeyDecode(std::string_view text, KeyType type) {
  if (text.size() < 2 || text[0] != 'z') {
    return errors::Fail(errors::New("multikey must start with \"z\""));
  }
  if (text.size() > kMaxMultikeyText) {
    return errors::Fail(errors::Newf("multikey is %d characters; a key has at most %d", text.size(),
                                     kMaxMultikeyText));
  }
  auto bytes = Base58BTCDecode(text.substr(1));
  if (!bytes) return errors::Fail(errors::Wrap(bytes.error(), "invalid base58btc in multikey"));
  const auto want = header(type);
  const KeyType other = type == KeyType::Ed25519 ? KeyType::X25519 : KeyType::Ed25519;
  // Two header bytes and 32 key bytes make 34; testing the size first keeps the comparison within
  // a short result.
  if (bytes->size() == 34 && std::equal(want.begin(), want.end(), bytes->begin())) {
    std::array<uint8_t, 32> key;
    std::copy(bytes->begin() + 2, bytes->end(), key.begin());
    return key;
  }
  const auto wrong = header(other);
  if (bytes->size() == 34 && std::equal(wrong.begin(), wrong.end(), bytes->begin())) {
    return errors::Fail(errors::Newf("multikey holds an %s key, expected %s", KeyTypeName(other),
                                     KeyTypeName(type)));
  }
  return errors::Fail(errors::Newf("multikey is not a 32-byte %s key with its multicodec header",
                                   KeyTypeName(type)));
}

std::string MultikeyEncode(std::span<const uint8_t, 32> key, KeyType type) {
  std::vector<uint8_t> bytes(34);
  const auto h = header(type);
  std::copy(h.begin(), h.end(), bytes.begin());
  std::copy(key.begin(), key.end(), bytes.begin() + 2);
  return "z" + Base58BTCEncode(bytes);
}

errors::Result<std::array<uint8_t, 32>> DecodePublicKey32(std::string_view text, KeyType type) {
  auto ours = MultibaseDecode32(text);
  // Base58 letters are also base64url letters, so length tells the forms apart: 32 bytes take 43
  // letters after the "z", whereas a Multikey's 46 or 47 decode to 34 or 35 bytes and fail here.
  if (ours || text.empty() || text[0] != 'z') return ours;
  auto multikey = MultikeyDecode(text, type);
  if (multikey) return multikey;
  // Only a Multikey of the other type is worth saying instead of our error.
  const KeyType other = type == KeyType::Ed25519 ? KeyType::X25519 : KeyType::Ed25519;
  if (MultikeyDecode(text, other)) return errors::Fail(multikey.error());
  return ours;
}

errors::Result<std::array<uint8_t, 32>> JWKDecode(std::string_view kty, std::string_view crv,
                                                  std::string_view x, KeyType type) {
  if (kty != "OKP") return errors::Fail(errors::Newf("JWK key type %q is not OKP", kty));
  if (crv != KeyTypeName(type)) {
    return errors::Fail(errors::Newf("JWK curve %q is not %s", crv, KeyTypeName(type)));
  }
  // The JWK "x" is strictly unpadded base64url without line breaks.
  if (x.find_first_of("\r\n") != std::string_view::npos) {
    // Base64URLDecode skips these two characters, so without this check a broken-up x would be
    // accepted.
    return errors::Fail(errors::New("JWK x is not base64url"));
  }
  auto bytes = Base64URLDecode(x);
  if (!bytes) return errors::Fail(errors::Wrap(bytes.error(), "invalid base64url in JWK x"));
  if (bytes->size() != 32) {
    return errors::Fail(errors::Newf("JWK x is %d bytes; expected 32", bytes->size()));
  }
  std::array<uint8_t, 32> key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace sealwick::encoding
