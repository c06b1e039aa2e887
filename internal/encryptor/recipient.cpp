// SPDX-License-Identifier: Apache-2.0
// Recipient resolution and key choice.
#include "encryptor/recipient.h"

#include <map>
#include <set>

#include "encoding/multikey.h"
#include "text/format.h"
#include "text/strings.h"

namespace sealwick::encryptor {
namespace {

constexpr std::string_view kEncryptSuffix = "-encrypt";

// The text after the last "#", or all of it when there is none (unlike a
// DID URL's fragment, which is then empty).
std::string_view fragmentOrWhole(std::string_view id) {
  const size_t hash = id.rfind('#');
  return hash == std::string_view::npos ? id : id.substr(hash + 1);
}

errors::Error notFound(std::string_view id) {
  return errors::Newf("key '%s' not found in DID document", id);
}

// U+202A to U+202E (e2 80 aa..ae) and U+2066 to U+2069 (e2 81 a6..a9).
bool isBidiControl(std::string_view three) {
  const auto b1 = static_cast<unsigned char>(three[1]), b2 = static_cast<unsigned char>(three[2]);
  return (b1 == 0x80 && b2 >= 0xaa && b2 <= 0xae) || (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9);
}

}  // namespace

errors::Result<ResolvedRecipient> ResolveRecipient(std::string_view recipient) {
  if (recipient.starts_with("did:web:")) {
    return ResolvedRecipient{std::string(recipient.substr(0, recipient.find('#'))), {}};
  }
  const size_t at = recipient.find('@');
  if (at == std::string_view::npos) {
    return errors::Fail(
        errors::Newf("invalid recipient format: %q; Expected: email (%s) or DID (%s)", recipient,
                     kExampleEmail, kExampleDID));
  }
  const std::string_view domain = recipient.substr(at + 1);
  if (domain.empty()) return errors::Fail(errors::Newf("invalid email address: %q", recipient));
  return ResolvedRecipient{"did:web:" + std::string(domain), std::string(recipient)};
}

bool IsSignatureKeyType(std::string_view type) {
  // The signature suites' key types: every "...VerificationKey..." type
  // (Ed25519, ECDSA, BLS, RSA), the secp256k1 recovery method, anything
  // named a signature, and the post-quantum signature keys. The types in
  // use for key agreement (X25519KeyAgreementKey2019/2020), Multikey and
  // JsonWebKey2020, whose key may be either, are not among them.
  static constexpr std::string_view kMarks[] = {"VerificationKey", "RecoveryMethod", "Signature",
                                                "MLDSA", "ML-DSA"};
  for (std::string_view mark : kMarks) {
    if (type.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

errors::Result<std::vector<RecipientKey>> ListEncryptionKeys(const didcore::DIDDocument& doc) {
  std::vector<RecipientKey> keys;
  if (!doc.KeyAgreement || !doc.VerificationMethod) return keys;
  const std::vector<didcore::VerificationMethod>& methods = *doc.VerificationMethod;
  // Method ids as absolute DID URLs ("#k" is this document's), each once;
  // and per fragment the first method, for ids written with another host
  // spelling.
  std::map<std::string, size_t, std::less<>> byID;
  std::map<std::string_view, size_t, std::less<>> byFragment;
  for (size_t i = 0; i < methods.size(); ++i) {
    const std::string& id = methods[i].ID;
    const std::string absolute = id.starts_with('#') ? doc.ID + id : id;
    if (!byID.emplace(absolute, i).second) {
      return errors::Fail(errors::Newf("invalid DID document: duplicate verification method id %q",
                                       text::Excerpt(id)));
    }
    byFragment.emplace(fragmentOrWhole(id), i);
  }
  std::set<std::string_view, std::less<>> listed;
  for (const std::string& ref : *doc.KeyAgreement) {
    const size_t hash = ref.rfind('#');
    // "did:web:other#k" is another document's key, not this one's "#k".
    if (hash != std::string::npos && hash > 0 && std::string_view(ref).substr(0, hash) != doc.ID) {
      continue;
    }
    const std::string_view fragment = fragmentOrWhole(ref);
    const didcore::VerificationMethod* vm = nullptr;
    if (auto it = byID.find(doc.ID + "#" + std::string(fragment)); it != byID.end()) {
      vm = &methods[it->second];
    } else if (auto f = byFragment.find(fragment); f != byFragment.end()) {
      vm = &methods[f->second];
    }
    if (vm == nullptr || IsSignatureKeyType(vm->Type)) continue;
    // A JWK of another curve is no encryption key, like a method without one.
    const bool multibase = !vm->PublicKeyMultibase.empty();
    const bool jwk = !multibase && vm->PublicKeyJwk && vm->PublicKeyJwk->Kty == "OKP" &&
                     vm->PublicKeyJwk->Crv == "X25519";
    if (!multibase && !jwk) continue;
    if (!listed.insert(fragment).second) continue;
    if (keys.size() == kMaxRecipientKeys) {
      return errors::Fail(errors::Newf(
          "DID document offers more than %d encryption keys; refusing to choose among them",
          kMaxRecipientKeys));
    }
    if (multibase) {
      keys.push_back(RecipientKey{std::string(fragment), "multibase", vm->PublicKeyMultibase,
                                  inferKeyLabel(fragment)});
    } else {
      keys.push_back(RecipientKey{std::string(fragment), std::string(kFormatJWK),
                                  vm->PublicKeyJwk->X, inferKeyLabel(fragment)});
    }
  }
  return keys;
}

std::string inferKeyLabel(std::string_view keyID) {
  std::string_view base = keyID;
  if (base.ends_with(kEncryptSuffix)) base.remove_suffix(kEncryptSuffix.size());
  if (base == "active") return "(org key)";
  bool hex8 = base.size() == 8;
  for (char c : base) hex8 = hex8 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (hex8) return "(personal \xe2\x80\x94 UUID)";
  return "(dept or personal)";
}

errors::Result<RecipientKey> selectKey(const std::vector<RecipientKey>& keys,
                                       std::string_view preselected, std::string_view recipient,
                                       const KeyChooser& menu) {
  if (!preselected.empty()) {
    const std::string suffixed = std::string(preselected) + std::string(kEncryptSuffix);
    for (const RecipientKey& k : keys) {
      if (k.KeyID == preselected || k.KeyID == suffixed) return k;
    }
    return errors::Fail(notFound(preselected));
  }
  if (const size_t hash = recipient.rfind('#'); hash != std::string_view::npos) {
    std::string wanted(recipient.substr(hash + 1));
    if (!wanted.ends_with(kEncryptSuffix)) wanted += kEncryptSuffix;
    for (const RecipientKey& k : keys) {
      if (k.KeyID == wanted) return k;
    }
    return errors::Fail(notFound(wanted));
  }
  if (keys.size() == 1) return keys.front();

  const std::optional<size_t> choice = menu ? menu(keys) : std::nullopt;
  if (!choice || *choice >= keys.size()) return errors::Fail(errors::New("invalid key selection"));
  return keys[*choice];
}

errors::Result<crypto::X25519PublicKey> decodeRecipientKey(const RecipientKey& key) {
  auto raw = key.KeyFormat == kFormatJWK
                 ? encoding::JWKDecode("OKP", "X25519", key.KeyValue, encoding::KeyType::X25519)
                 : encoding::DecodePublicKey32(key.KeyValue, encoding::KeyType::X25519);
  if (!raw) return errors::Fail(errors::Wrap(raw.error(), "failed to decode recipient public key"));
  if (auto st = crypto::CheckX25519PublicKey(*raw); !st) {
    return errors::Fail(errors::Wrap(st.error(), "invalid X25519 public key"));
  }
  return *raw;
}

std::string Printable(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      out += kReplacement;
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += kReplacement;  // a C1 control such as CSI
      ++i;
    } else if (c == 0xe2 && i + 2 < text.size() && isBidiControl(text.substr(i, 3))) {
      out += kReplacement;
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace sealwick::encryptor
