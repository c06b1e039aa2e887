// SPDX-License-Identifier: Apache-2.0
// From the recipient as a user names them to the X25519 key an envelope is
// sealed to: an e-mail address becomes did:web and its domain, a DID may
// carry "#fragment" naming the key; the DID document's keyAgreement keys are
// listed with a human label, one is chosen (preselected, by fragment, the only
// one, or through the caller's menu), and its multibase value is decoded.
// Nothing here keeps state or talks to the console: the menu is the caller's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/encrypt.h"
#include "didcore/document.h"
#include "errors/errors.h"

namespace sealwick::encryptor {

// The examples shown in the usage text and in the invalid-recipient message;
// the DID is the one the address's domain gives.
inline constexpr std::string_view kExampleEmail = "alice@acme.example";
inline constexpr std::string_view kExampleDID = "did:web:acme.example";

// KeyFormat of a key given as an X25519 publicKeyJwk; KeyValue is then its
// "x". Every other key is "multibase": our raw form or a Multikey.
inline constexpr std::string_view kFormatJWK = "jwk";

struct RecipientKey {
  std::string KeyID;      // fragment of the keyAgreement reference
  std::string KeyFormat;  // "multibase", or kFormatJWK
  std::string KeyValue;   // publicKeyMultibase undecoded, or the JWK's "x"
  std::string Label;      // inferKeyLabel(KeyID)
};

struct ResolvedRecipient {
  std::string DID;    // never with a fragment
  std::string Email;  // empty unless the argument was an e-mail address
};

errors::Result<ResolvedRecipient> ResolveRecipient(std::string_view recipient);

// At most this many keys are offered; a document with more is refused,
// since no one chooses among hundreds of keys and a hostile document could
// otherwise make the list (and the menu) as long as it likes.
inline constexpr size_t kMaxRecipientKeys = 64;

// The keys the keyAgreement references name, in document order. Each
// reference names at most one verification method: the one whose id is this
// document's DID and the fragment, else the first whose id has the fragment;
// a reference that carries another DID names nothing. A method counts when
// it has a publicKeyMultibase (or else an X25519 publicKeyJwk) and its type
// is not a signature key's (Ed25519VerificationKey2020 and the like; an
// absent type counts). A key named twice is listed once. Fails when two
// verification methods have the same id ("duplicate verification method id
// %q") or when more than kMaxRecipientKeys keys would be offered.
errors::Result<std::vector<RecipientKey>> ListEncryptionKeys(const didcore::DIDDocument& doc);

// Whether a verification method type names a signature key, which must
// never be used for key agreement.
bool IsSignatureKeyType(std::string_view type);

// "(org key)", "(personal — UUID)" or "(dept or personal)".
std::string inferKeyLabel(std::string_view keyID);

// A menu that lets someone choose one of keys (never empty): the index of
// the key chosen, or nothing when there was no valid answer. The console and
// the interactive screen each have their own.
using KeyChooser = std::function<std::optional<size_t>(const std::vector<RecipientKey>& keys)>;

// Chooses from keys (never empty): the preselected ID (also with "-encrypt"
// appended), else the recipient's "#fragment" (with "-encrypt" appended when
// missing), else the only key, else what `menu` answers ("invalid key
// selection" without a menu, or without a valid answer).
errors::Result<RecipientKey> selectKey(const std::vector<RecipientKey>& keys,
                                       std::string_view preselected, std::string_view recipient,
                                       const KeyChooser& menu);

errors::Result<crypto::X25519PublicKey> decodeRecipientKey(const RecipientKey& key);

// Text from a DID document made safe to print on a terminal: control
// characters (which could move the cursor or rewrite what was shown) and
// bidirectional overrides (which could make it read in another order)
// become U+FFFD. Everything else is kept.
std::string Printable(std::string_view text);

}  // namespace sealwick::encryptor
