// SPDX-License-Identifier: Apache-2.0
// Base64 and multibase as key, signature and PEM texts use them. Decoding
// accepts only text that encoding gives back (up to the unused low bits of
// the last letter, which are not checked); every encoder agrees with the
// others and with OpenSSL's, and with itself when fed in pieces.
#include "encoding/base64.h"

#include <openssl/evp.h>

#include <algorithm>

#include "encoding/multibase.h"
#include "harness.h"

using namespace sealwick;

namespace {

std::string withoutLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// Encoded text equal to the input except in the letter that holds unused
// bits: the last one before any padding.
void checkReencoded(std::string_view reencoded, std::string_view text, std::string_view what) {
  if (reencoded.size() != text.size()) fuzz::CheckEqual(reencoded, text, what);
  const size_t letters = text.find_last_not_of('=');
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != letters && reencoded[i] != text[i]) fuzz::CheckEqual(reencoded, text, what);
  }
}

void decoders(std::string_view text) {
  if (auto bytes = encoding::Base64Decode(text)) {
    checkReencoded(encoding::Base64Encode(*bytes), text, "standard text re-encoded");
  }
  if (auto bytes = encoding::Base64URLDecode(text)) {
    checkReencoded(encoding::Base64URLEncode(*bytes), withoutLineBreaks(text),
                   "URL-safe text re-encoded");
  }
  auto multi = encoding::MultibaseDecode(text);
  if (multi) {
    fuzz::Check(text.size() >= 2 && (text[0] == 'u' || text[0] == 'z'), "multibase prefix");
    auto plain = encoding::Base64URLDecode(text.substr(1));
    fuzz::Check(plain && *plain == *multi, "multibase against base64url");
    auto key = encoding::MultibaseDecode32(text);
    fuzz::Check(key.has_value() == (multi->size() == 32), "32-byte multibase");
    if (key) fuzz::Check(std::equal(key->begin(), key->end(), multi->begin()), "32-byte key bytes");
  }
}

void encoders(std::span<const uint8_t> data, size_t cut) {
  const std::string whole = encoding::Base64Encode(data);
  fuzz::Check(whole.size() == encoding::Base64EncodedLength(data.size()), "encoded length");

  std::string openssl(whole.size() + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(openssl.data()), data.data(),
                                static_cast<int>(data.size()));
  openssl.resize(static_cast<size_t>(n));
  fuzz::CheckEqual(whole, openssl, "Base64Encode against OpenSSL");

  // In two pieces cut at a multiple of 3, as the file body is streamed.
  cut = std::min(cut / 3 * 3, data.size() / 3 * 3);
  std::string pieces(whole.size(), '\0');
  size_t written = encoding::Base64EncodeTo(data.first(cut), pieces.data());
  written += encoding::Base64EncodeTo(data.subspan(cut), pieces.data() + written);
  pieces.resize(written);
  fuzz::CheckEqual(pieces, whole, "Base64EncodeTo in pieces");

  auto back = encoding::Base64Decode(whole);
  fuzz::Check(back && std::ranges::equal(*back, data), "standard round trip");

  std::string url = encoding::Base64URLEncode(data);
  std::string expected = whole.substr(0, whole.find('='));
  std::ranges::replace(expected, '+', '-');
  std::ranges::replace(expected, '/', '_');
  fuzz::CheckEqual(url, expected, "URL-safe against standard alphabet");
  auto urlBack = encoding::Base64URLDecode(url);
  fuzz::Check(urlBack && std::ranges::equal(*urlBack, data), "URL-safe round trip");
  auto multi = encoding::MultibaseDecode(encoding::MultibaseEncode(data));
  fuzz::Check(data.empty() ? !multi : multi && std::ranges::equal(*multi, data),
              "multibase round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decoders(fuzz::AsText(data, size));
  fuzz::Input in(data, size);
  const size_t cut = in.Byte();
  const std::string_view rest = in.Rest();
  encoders(fuzz::AsBytes(rest), cut);
  return 0;
}
