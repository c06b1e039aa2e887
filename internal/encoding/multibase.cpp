// SPDX-License-Identifier: Apache-2.0
// Multibase decoding for key texts.
#include "encoding/multibase.h"

#include <algorithm>

#include "encoding/base64.h"

namespace sealwick::encoding {
namespace {

// The prefix byte as a character: bytes from 128 up stand for the Latin-1
// character of that code, so a stray high byte shows as a letter, not as a
// broken UTF-8 sequence.
std::string prefixChar(unsigned char c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

}  // namespace

errors::Result<std::vector<uint8_t>> MultibaseDecode(std::string_view text) {
  if (text.size() < 2) return errors::Fail(errors::New("multibase string too short"));
  char prefix = text[0];
  if (prefix != 'u' && prefix != 'z') {
    return errors::Fail(errors::Newf("unsupported multibase prefix %q",
                                     prefixChar(static_cast<unsigned char>(prefix))));
  }
  auto bytes = Base64URLDecode(text.substr(1));
  if (!bytes) return errors::Fail(errors::Wrap(bytes.error(), "invalid base64url in multibase"));
  return std::move(*bytes);
}

errors::Result<std::array<uint8_t, 32>> MultibaseDecode32(std::string_view text) {
  auto bytes = MultibaseDecode(text);
  if (!bytes) return errors::Fail(bytes.error());
  if (bytes->size() != 32) {
    return errors::Fail(
        errors::Newf("decoded key is %d bytes; expected 32", static_cast<int64_t>(bytes->size())));
  }
  std::array<uint8_t, 32> key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::string MultibaseEncode(std::span<const uint8_t> data) {
  return "u" + Base64URLEncode(data);
}

}  // namespace sealwick::encoding
