// SPDX-License-Identifier: Apache-2.0
#include "didcore/keys.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "encoding/base64.h"
#include "encoding/multikey.h"

namespace sealwick::didcore {
namespace {

// Checks that a 32-byte Ed25519 public key is read correctly from a DID verification method, or
// refused with an exact error text. Two table tests pass hand-built methods straight to
// ExtractEd25519PublicKeyFromVM, covering multibase text, Multikeys and JWKs. The last test goes
// through ExtractEd25519PublicKey, which first picks a method from a document by its id's
// fragment. In the tables an empty err means the key must come back unchanged.
VerificationMethod method(std::string id, std::string key) {
  VerificationMethod vm;
  vm.ID = std::move(id);
  vm.Type = "SomethingElse2030";  // the type is never consulted
  vm.PublicKeyMultibase = std::move(key);
  return vm;
}

TEST(ExtractKeyTest, FromVerificationMethod) {
  // Bytes 1 to 32 encode to base64url text starting "AQID". Base58 has no "I", so the Z case can
  // succeed only if text after "z" may also be read as base64url.
  std::vector<uint8_t> key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + 1);
  // 0xed 0x01 is the multicodec prefix of an Ed25519 key. Behind "u" it is not stripped, so the 2
  // + 32 bytes fail the length check as 34.
  std::vector<uint8_t> withCodec = {0xed, 0x01};
  withCodec.insert(withCodec.end(), key.begin(), key.end());
  // Error offsets count from after the multibase prefix: in "uAA==" the first "=" is byte 2 of
  // "AA==".
  struct {
    const char* name;
    std::string multibase;
    std::string err;
  } cases[] = {
      {"U", "u" + encoding::Base64URLEncode(key), ""},
      {"Z", "z" + encoding::Base64URLEncode(key), ""},
      {"Empty", "", "verification method has no publicKeyMultibase"},
      {"BadPrefix", "m" + encoding::Base64URLEncode(key),
       "failed to decode multibase key: unsupported multibase prefix \"m\""},
      {"Padded", "uAA==",
       "failed to decode multibase key: invalid base64url in multibase: "
       "illegal base64 data at input byte 2"},
      {"Multicodec", "u" + encoding::Base64URLEncode(withCodec),
       "Ed25519 key is 34 bytes, expected 32"},
  };
  for (auto& c : cases) {
    auto got = ExtractEd25519PublicKeyFromVM(method("did:web:a.example#k", c.multibase));
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << errors::Text(got.error());
      EXPECT_TRUE(std::equal(key.begin(), key.end(), got->begin())) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(errors::Text(got.error()), c.err) << c.name;
    }
  }
}

// Keys as standard DID documents publish them: an Ed25519 Multikey, or an
// OKP JWK when the method has no publicKeyMultibase.
TEST(ExtractKeyTest, MultikeyAndJWK) {
  std::array<uint8_t, 32> key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(3 * i + 2);
  // The multibase text stays empty here because any text there would keep the JWK from being read.
  auto jwkMethod = [&](std::string kty, std::string crv, std::string x) {
    VerificationMethod vm = method("did:web:a.example#k", "");
    vm.PublicKeyJwk = PublicKeyJWK{std::move(kty), std::move(crv), std::move(x)};
    return vm;
  };
  // 32 bytes give 43 characters without padding. JWKShort keeps 42, which hold 31 whole bytes.
  const std::string x = encoding::Base64URLEncode(key);
  // X25519 would be refused if the JWK were read, so success proves it was not.
  VerificationMethod both = jwkMethod("OKP", "X25519", x);  // the multibase text wins
  both.PublicKeyMultibase = encoding::MultikeyEncode(key, encoding::KeyType::Ed25519);
  const std::string xMultikey = encoding::MultikeyEncode(key, encoding::KeyType::X25519);
  // In BadBase58 the "I" rules out base58, so the 47 characters after "z" are read as base64url:
  // 35 bytes, hence a length error and not the X25519 one.
  struct {
    const char* name;
    VerificationMethod vm;
    std::string err;
  } cases[] = {
      {"Multikey", method("#k", encoding::MultikeyEncode(key, encoding::KeyType::Ed25519)), ""},
      {"JWK", jwkMethod("OKP", "Ed25519", x), ""},
      {"BothMultibaseFirst", both, ""},
      {"X25519Multikey", method("#k", xMultikey),
       "failed to decode multibase key: multikey holds an X25519 key, expected Ed25519"},
      {"BadBase58", method("#k", xMultikey.substr(0, 8) + "I" + xMultikey.substr(9)),
       "Ed25519 key is 35 bytes, expected 32"},
      {"JWKWrongCurve", jwkMethod("OKP", "X25519", x),
       "failed to decode publicKeyJwk: JWK curve \"X25519\" is not Ed25519"},
      {"JWKWrongType", jwkMethod("EC", "Ed25519", x),
       "failed to decode publicKeyJwk: JWK key type \"EC\" is not OKP"},
      {"JWKShort", jwkMethod("OKP", "Ed25519", x.substr(0, 42)),
       "failed to decode publicKeyJwk: JWK x is 31 bytes; expected 32"},
  };
  for (auto& c : cases) {
    auto got = ExtractEd25519PublicKeyFromVM(c.vm);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << errors::Text(got.error());
      EXPECT_EQ(*got, key) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(errors::Text(got.error()), c.err) << c.name;
    }
  }
}

TEST(ExtractKeyTest, ByFragment) {
  // Each key repeats one fill byte, so its first byte tells which method was chosen.
  auto keyText = [](uint8_t fill) {
    return "u" + encoding::Base64URLEncode(std::vector<uint8_t>(32, fill));
  };
  DIDDocument doc;
  // The fragment is what follows the last "#": "bad" finds the final entry while "x" does not. An
  // id without "#" answers to the empty fragment.
  doc.VerificationMethod = std::vector<VerificationMethod>{
      method("did:web:a.example#key-1", keyText(1)), method("did:web:a.example#Key-2", keyText(2)),
      method("did:web:a.example#key-1", keyText(3)),  // later duplicates are not tried
      method("did:web:a.example", keyText(4)),       method("did:web:a.example#x#bad", ""),
  };
  doc.KeyHistory = std::vector<VerificationMethod>{method("did:web:a.example#old", keyText(5))};
  EXPECT_EQ((*ExtractEd25519PublicKey(doc, "key-1"))[0], 1);
  EXPECT_EQ((*ExtractEd25519PublicKey(doc, "Key-2"))[0], 2);
  EXPECT_EQ((*ExtractEd25519PublicKey(doc, ""))[0], 4);
  // The method is found but holds no key, so its own error comes back instead of "not found".
  auto bad = ExtractEd25519PublicKey(doc, "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(errors::Text(bad.error()), "verification method has no publicKeyMultibase");
  // Matching is case-sensitive, and a key present only in KeyHistory is not found.
  for (const char* missing : {"key-2", "old", "x"}) {
    auto got = ExtractEd25519PublicKey(doc, missing);
    ASSERT_FALSE(got) << missing;
    EXPECT_EQ(errors::Text(got.error()),
              std::string("Ed25519 key '") + missing + "' not found in DID document");
  }
  // VerificationMethod is left unset here, which must give an error like any other miss.
  DIDDocument empty;
  EXPECT_FALSE(ExtractEd25519PublicKey(empty, "key-1"));
}

}  // namespace
}  // namespace sealwick::didcore
