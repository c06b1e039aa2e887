// SPDX-License-Identifier: Apache-2.0
// Recipient resolution, key listing and labels, the key choice with its menu
// driven through streams, and key decoding.
#include "encryptor/recipient.h"

#include <gtest/gtest.h>

#include <sstream>

#include "encoding/base64.h"
#include "encoding/multibase.h"
#include "encoding/multikey.h"
#include "sealwick-encrypt/menu.h"

namespace sealwick::encryptor {
namespace {

// Tail shared by the errors for input that is neither an email nor a did:web DID. The cases below
// append it to the quoted input, so a change of the hint's wording is made once.
const std::string kBadFormat =
    "; Expected: email (alice@acme.example) or DID (did:web:acme.example)";

// An empty error marks a case that must resolve; with an error set, did and email are not looked
// at.
struct ResolveCase {
  std::string in;
  std::string did, email, error;
};

class ResolveRecipientTest : public ::testing::TestWithParam<ResolveCase> {};

// The failure branch returns before r is dereferenced, since a failed result holds an error and no
// recipient.
TEST_P(ResolveRecipientTest, Resolves) {
  const ResolveCase& c = GetParam();
  auto r = ResolveRecipient(c.in);
  if (!c.error.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(errors::Text(r.error()), c.error);
    return;
  }
  ASSERT_TRUE(r) << errors::Text(r.error());
  EXPECT_EQ(r->DID, c.did);
  EXPECT_EQ(r->Email, c.email);
}

// An address is split at its first "@", so "a@b@c:d" gives "did:web:b@c:d". An empty local part is
// accepted, an empty domain is not. A DID loses everything from its first "#", so "#a#b" goes as a
// whole, and its Email stays empty. The "did:web:" prefix is matched with case, and nothing needs
// to follow it. The error quotes its input with control characters escaped, so a newline shows up
// as a backslash and an "n".
INSTANTIATE_TEST_SUITE_P(
    All, ResolveRecipientTest,
    ::testing::Values(
        ResolveCase{"alice@acme.example", "did:web:acme.example", "alice@acme.example", ""},
        ResolveCase{"@acme.example", "did:web:acme.example", "@acme.example", ""},
        ResolveCase{"a@b@c:d", "did:web:b@c:d", "a@b@c:d", ""},
        ResolveCase{"did:web:acme.example#active-encrypt", "did:web:acme.example", "", ""},
        ResolveCase{"did:web:acme.example#a#b", "did:web:acme.example", "", ""},
        ResolveCase{"did:web:acme.example:users:alice", "did:web:acme.example:users:alice", "", ""},
        ResolveCase{"did:web:", "did:web:", "", ""},
        ResolveCase{"alice@", "", "", "invalid email address: \"alice@\""},
        ResolveCase{"bob", "", "", "invalid recipient format: \"bob\"" + kBadFormat},
        ResolveCase{"", "", "", "invalid recipient format: \"\"" + kBadFormat},
        ResolveCase{"DID:WEB:acme.example", "", "",
                    "invalid recipient format: \"DID:WEB:acme.example\"" + kBadFormat},
        ResolveCase{"did:key:z6Mk\n", "", "",
                    "invalid recipient format: \"did:key:z6Mk\\n\"" + kBadFormat}));

// Builds a method with a key-agreement type, so that a test gets past the type filter unless it
// sets Type itself.
didcore::VerificationMethod method(std::string id, std::string key) {
  didcore::VerificationMethod vm;
  vm.ID = std::move(id);
  vm.Type = "X25519KeyAgreementKey2020";
  vm.PublicKeyMultibase = std::move(key);
  return vm;
}

// The result follows keyAgreement, not verificationMethod: "late" is the first method but the last
// key. Of the five references three survive, because "#missing" has no method and "#empty-encrypt"
// has a method with an empty key. Both are skipped without an error.
TEST(ListEncryptionKeysTest, MatchesFragmentsInDocumentOrder) {
  didcore::DIDDocument doc;
  doc.ID = "did:web:acme.example";
  // "finance-encrypt" has no "#" at all; the whole string then serves as the id, and it matches
  // the method written the same way.
  doc.KeyAgreement = std::vector<std::string>{
      "did:web:acme.example#active-encrypt", "finance-encrypt", "did:web:acme.example#missing",
      "did:web:acme.example#empty-encrypt", "did:web:acme.example#late"};
  // "Active-encrypt" differs from the wanted fragment only in case. Were case ignored, it would
  // compete with "active-encrypt", and "u-case" could turn up in the list.
  doc.VerificationMethod = std::vector<didcore::VerificationMethod>{
      method("did:web:acme.example#late", "u-late"),  // listed after its keyAgreement peers
      method("did:web:elsewhere.example#active-encrypt", "u-active"),
      method("finance-encrypt", "z-finance"),
      method("did:web:acme.example#empty-encrypt", ""),
      method("did:web:acme.example#Active-encrypt", "u-case"),
  };
  auto keys = ListEncryptionKeys(doc);
  ASSERT_TRUE(keys) << errors::Text(keys.error());
  ASSERT_EQ(keys->size(), 3u);
  EXPECT_EQ((*keys)[0].KeyID, "active-encrypt");
  EXPECT_EQ((*keys)[0].KeyFormat, "multibase");
  EXPECT_EQ((*keys)[0].KeyValue, "u-active");
  EXPECT_EQ((*keys)[0].Label, "(org key)");
  EXPECT_EQ((*keys)[1].KeyID, "finance-encrypt");
  EXPECT_EQ((*keys)[1].KeyValue, "z-finance");
  EXPECT_EQ((*keys)[1].Label, "(dept or personal)");
  EXPECT_EQ((*keys)[2].KeyID, "late");
  EXPECT_EQ((*keys)[2].KeyValue, "u-late");
}

// A document without a usable key gives an empty list, not an error, so a caller has to check for
// emptiness as well as failure.
TEST(ListEncryptionKeysTest, NothingUsable) {
  didcore::DIDDocument doc;
  // Captures doc by reference, so each call lists the document as it stands at that point. An
  // error counts as a failure here too, because keys is tested before empty().
  auto none = [&] {
    auto keys = ListEncryptionKeys(doc);
    return keys && keys->empty();
  };
  EXPECT_TRUE(none());
  doc.VerificationMethod = std::vector<didcore::VerificationMethod>{method("#k", "u-k")};
  EXPECT_TRUE(none());  // no keyAgreement
  // Both lists are now present, but the one reference matches no method.
  doc.KeyAgreement = std::vector<std::string>{"#other"};
  EXPECT_TRUE(none());
}

// A hostile document can't make the list long: each reference names one
// method however often it is repeated, a key is offered once, methods with
// the same id make the document invalid, and past the cap it is refused.
TEST(ListEncryptionKeysTest, ReferencesNameOneMethodEachAndTheListIsCapped) {
  didcore::DIDDocument doc;
  doc.ID = "did:web:acme.example";
  doc.VerificationMethod = std::vector<didcore::VerificationMethod>{method("#k", "u-k")};
  // 100000 relative references and one written with the full DID all name the same method, so one
  // key comes out.
  doc.KeyAgreement = std::vector<std::string>(100000, "#k");
  doc.KeyAgreement->push_back("did:web:acme.example#k");
  auto keys = ListEncryptionKeys(doc);
  ASSERT_TRUE(keys) << errors::Text(keys.error());
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].KeyValue, "u-k");

  // "#k" and the DID's own "did:web:acme.example#k" are the same id.
  for (const char* second : {"#k", "did:web:acme.example#k"}) {
    // The second method is added for one pass and popped at its end, so the document holds exactly
    // one duplicate each time. The error quotes the id as the second method spells it, whether
    // relative or absolute.
    doc.VerificationMethod->push_back(method(second, "u-again"));
    keys = ListEncryptionKeys(doc);
    ASSERT_FALSE(keys) << second;
    EXPECT_EQ(
        errors::Text(keys.error()),
        std::string("invalid DID document: duplicate verification method id \"") + second + "\"");
    doc.VerificationMethod->pop_back();
  }

  // clear() empties the vectors but leaves both optionals engaged, which the push_back calls
  // through -> below depend on.
  doc.VerificationMethod->clear();
  doc.KeyAgreement->clear();
  // Adds one key per pass and lists the document again, so each size up to the cap is checked. The
  // last pass goes one past the cap, and its result stays in keys for the checks after the loop.
  for (size_t i = 0; i < kMaxRecipientKeys + 1; ++i) {
    const std::string id = "#k" + std::to_string(i);
    doc.VerificationMethod->push_back(method(id, "u" + std::to_string(i)));
    doc.KeyAgreement->push_back(id);
    // The repeated reference shows that the cap counts distinct keys, not references: a list of 64
    // keys comes from 128 references and is still accepted.
    doc.KeyAgreement->push_back(id);
    keys = ListEncryptionKeys(doc);
    if (i < kMaxRecipientKeys) {
      ASSERT_TRUE(keys) << i;
      EXPECT_EQ(keys->size(), i + 1);
    }
  }
  ASSERT_FALSE(keys);
  // The cap is written out as 64 here, while the loop uses kMaxRecipientKeys; the two have to
  // agree.
  EXPECT_EQ(errors::Text(keys.error()),
            "DID document offers more than 64 encryption keys; refusing to choose among them");
}

// A key agreement reference must be this document's: one naming another DID
// is not matched to a local method with the same fragment. And a signature
// key is never used for key agreement, while the key-agreement types, a
// Multikey and a method without a type are.
TEST(ListEncryptionKeysTest, OnlyThisDocumentsAgreementKeys) {
  didcore::DIDDocument doc;
  doc.ID = "did:web:acme.example";
  // Each type is paired with whether a method of that type is offered. The position in the table
  // gives the id and the key, so entry 3, "Multikey", becomes "#t3" with key "u3".
  const std::pair<const char*, bool> types[] = {
      {"", true},
      {"X25519KeyAgreementKey2019", true},
      {"X25519KeyAgreementKey2020", true},
      {"Multikey", true},
      {"JsonWebKey2020", true},
      {"Ed25519VerificationKey2018", false},
      {"Ed25519VerificationKey2020", false},
      {"EcdsaSecp256k1VerificationKey2019", false},
      {"EcdsaSecp256k1RecoveryMethod2020", false},
  };
  // Engages the optional with an empty vector, so that push_back through -> is valid below.
  doc.VerificationMethod.emplace();
  // The second reference extends this document's DID by a path, so it starts with the same text
  // but names another DID. A mere prefix comparison would take it for a local one.
  doc.KeyAgreement = std::vector<std::string>{"did:web:evil.example#alice-encrypt",
                                              "did:web:acme.example:users:bob#alice-encrypt"};
  // The bait for both references above: matched by fragment alone, it would appear in got as
  // "alice-encrypt".
  doc.VerificationMethod->push_back(method("#alice-encrypt", "u-alice"));
  for (size_t i = 0; i < std::size(types); ++i) {
    didcore::VerificationMethod vm = method("#t" + std::to_string(i), "u" + std::to_string(i));
    vm.Type = types[i].first;
    doc.VerificationMethod->push_back(vm);
    doc.KeyAgreement->push_back(vm.ID);
  }
  auto keys = ListEncryptionKeys(doc);
  ASSERT_TRUE(keys) << errors::Text(keys.error());
  std::vector<std::string> got;
  for (const RecipientKey& k : *keys) got.push_back(k.KeyID);
  std::vector<std::string> want;
  // Derives the expected ids from the table, "t0" to "t4" with the entries as they stand.
  // Comparing whole vectors also catches an extra key or a changed order.
  for (size_t i = 0; i < std::size(types); ++i) {
    if (types[i].second) want.push_back("t" + std::to_string(i));
  }
  EXPECT_EQ(got, want);
}

// The label depends on the id with one "-encrypt" removed: "active" is the org key, and exactly
// eight lowercase hex digits make a UUID. "active-encrypt-encrypt" still ends in the suffix after
// one removal, so it is neither. Seven or nine digits, capitals or a "g" also fall through to the
// general label.
TEST(InferKeyLabelTest, Labels) {
  const std::string org = "(org key)", uuid = "(personal \xe2\x80\x94 UUID)",
                    other = "(dept or personal)";
  const std::pair<std::string, std::string> cases[] = {
      {"active-encrypt", org},           {"active", org},
      {"0a1b2c3d-encrypt", uuid},        {"0a1b2c3d", uuid},
      {"0A1B2C3D-encrypt", other},       {"0a1b2c3d4-encrypt", other},
      {"0a1b2c3-encrypt", other},        {"0a1b2c3g", other},
      {"finance-encrypt", other},        {"", other},
      {"active-encrypt-encrypt", other}, {"-encrypt", other},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(inferKeyLabel(id), want) << id;
}

// Each KeyValue is "u" plus the id, so a test can tell from the value which entry was chosen, even
// between "finance" and "finance-encrypt".
std::vector<RecipientKey> keysNamed(const std::vector<std::string>& ids) {
  std::vector<RecipientKey> keys;
  for (const std::string& id : ids) keys.push_back({id, "multibase", "u" + id, inferKeyLabel(id)});
  return keys;
}

// The flags come last and default to false, so a case that succeeds without a menu can leave them
// out.
struct SelectCase {
  std::string name;
  std::vector<std::string> keys;
  std::string preselected, recipient, answer;
  std::string want;  // chosen KeyValue, or the error text
  bool fails = false;
  bool menu = false;  // whether the menu is shown
};

class SelectKeyTest : public ::testing::TestWithParam<SelectCase> {};

// The answer is fed through a string stream in place of a terminal. Output is checked for failing
// cases as well: a bad answer comes after the menu was shown, while a missing preselected or
// fragment key fails before anything is printed.
TEST_P(SelectKeyTest, Chooses) {
  const SelectCase& c = GetParam();
  std::istringstream in(c.answer);
  std::ostringstream out;
  auto got =
      selectKey(keysNamed(c.keys), c.preselected, c.recipient, encryptcmd::ConsoleKeyMenu(in, out));
  if (c.fails) {
    ASSERT_FALSE(got);
    EXPECT_EQ(errors::Text(got.error()), c.want);
  } else {
    ASSERT_TRUE(got) << errors::Text(got.error());
    EXPECT_EQ(got->KeyValue, c.want);
  }
  EXPECT_EQ(!out.str().empty(), c.menu) << out.str();
}

const std::string kDID = "did:web:acme.example";

// A preselected name comes first, then the recipient's fragment, then a lone key, and only then
// the menu. A preselected name matches with or without "-encrypt", whichever is listed first; a
// fragment gets the suffix unless it has it, and fails even if a lone unsuffixed key exists. Here
// the fragment starts after the last "#", so "#a#b" looks for "b-encrypt". The menu takes one
// line, trims blanks and wants a whole number from 1 to the key count. It doesn't ask again:
// "\n2\n" fails on its empty first line.
INSTANTIATE_TEST_SUITE_P(
    All, SelectKeyTest,
    ::testing::Values(
        SelectCase{
            "PreselectAddsSuffix", {"finance", "finance-encrypt"}, "finance", "", "", "ufinance"},
        SelectCase{"PreselectFirstEitherForm",
                   {"finance-encrypt", "finance"},
                   "finance",
                   "",
                   "",
                   "ufinance-encrypt"},
        SelectCase{"PreselectExact", {"a-encrypt", "b"}, "b", "", "", "ub"},
        SelectCase{"PreselectMissing",
                   {"a-encrypt", "b-encrypt"},
                   "finance",
                   "",
                   "",
                   "key 'finance' not found in DID document",
                   true},
        SelectCase{"PreselectWinsOverFragment",
                   {"active-encrypt", "finance-encrypt"},
                   "active",
                   kDID + "#finance",
                   "",
                   "uactive-encrypt"},
        SelectCase{"FragmentGetsSuffix",
                   {"finance", "finance-encrypt"},
                   "",
                   kDID + "#finance",
                   "",
                   "ufinance-encrypt"},
        SelectCase{"FragmentNeverPicksUnsuffixed",
                   {"finance"},
                   "",
                   kDID + "#finance",
                   "",
                   "key 'finance-encrypt' not found in DID document",
                   true},
        SelectCase{"FragmentNotSuffixedTwice",
                   {"finance-encrypt"},
                   "",
                   kDID + "#finance-encrypt",
                   "",
                   "ufinance-encrypt"},
        SelectCase{"FragmentAfterLastHash",
                   {"a-encrypt", "b-encrypt"},
                   "",
                   kDID + "#a#b",
                   "",
                   "ub-encrypt"},
        SelectCase{"SingleKeyNoMenu", {"only"}, "", "bob@acme.example", "", "uonly"},
        SelectCase{"MenuAnswer", {"a", "b", "c"}, "", kDID, "2\n", "ub", false, true},
        SelectCase{
            "MenuAnswerWithBlanks", {"a", "b", "c"}, "", kDID, " \t3 \r\n", "uc", false, true},
        SelectCase{"MenuAnswerAtEndOfInput", {"a", "b"}, "", kDID, "1", "ua", false, true},
        SelectCase{"MenuZero", {"a", "b"}, "", kDID, "0\n", "invalid key selection", true, true},
        SelectCase{"MenuPastEnd", {"a", "b"}, "", kDID, "3\n", "invalid key selection", true, true},
        SelectCase{"MenuHuge",
                   {"a", "b"},
                   "",
                   kDID,
                   "99999999999999999999999\n",
                   "invalid key selection",
                   true,
                   true},
        SelectCase{
            "MenuNegative", {"a", "b"}, "", kDID, "-1\n", "invalid key selection", true, true},
        SelectCase{"MenuLetter", {"a", "b"}, "", kDID, "x\n", "invalid key selection", true, true},
        SelectCase{
            "MenuTrailingText", {"a", "b"}, "", kDID, "2x\n", "invalid key selection", true, true},
        SelectCase{
            "MenuEmptyLine", {"a", "b"}, "", kDID, "\n2\n", "invalid key selection", true, true},
        SelectCase{"MenuEndOfInput", {"a", "b"}, "", kDID, "", "invalid key selection", true, true},
        SelectCase{"MenuEndlessLine",
                   {"a", "b"},
                   "",
                   kDID,
                   std::string(100000, '1'),
                   "invalid key selection",
                   true,
                   true}),
    [](const auto& info) { return info.param.name; });

// Pins the menu's exact text. Ids of different length, such as the first two, have their labels in
// the same column, while an id wider than the column is kept whole and followed by one space.
TEST(SelectKeyTest, MenuText) {
  std::istringstream in("3\n");
  std::ostringstream out;
  const std::string longID = "a-very-long-department-key-encrypt";  // longer than the column
  // The fourth id carries an escape byte. Only that byte is replaced in the output, by U+FFFD, and
  // the harmless "[2J" after it stays.
  auto got = selectKey(keysNamed({"active-encrypt", "0a1b2c3d-encrypt", longID, "evil\x1b[2J"}), "",
                       "bob@acme.example", encryptcmd::ConsoleKeyMenu(in, out));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->KeyID, longID);
  EXPECT_EQ(out.str(),
            "  Available encryption keys:\n"
            "    [1] #active-encrypt           (org key)\n"
            "    [2] #0a1b2c3d-encrypt         (personal \xe2\x80\x94 UUID)\n"
            "    [3] #a-very-long-department-key-encrypt (dept or personal)\n"
            // A DID document can't write control sequences to the terminal.
            "    [4] #evil\xef\xbf\xbd[2J                 (dept or personal)\n"
            "  Select recipient key (1-4): ");
}

TEST(DecodeRecipientKeyTest, Decodes) {
  std::vector<uint8_t> raw(32);
  // The bytes differ from one another, wrapping past 255 near the end, so a shifted or reordered
  // result can't compare equal.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(9 * i + 1);
  const std::string text = encoding::MultibaseEncode(raw);
  // The second form keeps the base64url body and changes only the prefix to "z"; both must decode
  // to the same bytes.
  for (const std::string& form : {text, "z" + text.substr(1)}) {
    auto key = decodeRecipientKey({"k", "multibase", form, ""});
    ASSERT_TRUE(key) << errors::Text(key.error());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), key->begin()));
  }
  // A low-order key decodes; sealing refuses it later.
  EXPECT_TRUE(decodeRecipientKey(
      {"k", "multibase", encoding::MultibaseEncode(std::vector<uint8_t>(32)), ""}));
}

TEST(DecodeRecipientKeyTest, Errors) {
  // The prefix is judged apart from the body, so a valid 32-byte body under "x" still fails. A
  // lone "u" has no body. The position in the base64 error counts from after the prefix, which is
  // why the first "!" is at byte 0. The length is checked on the decoded bytes, and both shorter
  // and longer keys are refused.
  const std::pair<std::string, std::string> cases[] = {
      {encoding::MultibaseEncode(std::vector<uint8_t>(31)),
       "failed to decode recipient public key: decoded key is 31 bytes; expected 32"},
      {encoding::MultibaseEncode(std::vector<uint8_t>(34)),
       "failed to decode recipient public key: decoded key is 34 bytes; expected 32"},
      {"x" + encoding::MultibaseEncode(std::vector<uint8_t>(32)).substr(1),
       "failed to decode recipient public key: unsupported multibase prefix \"x\""},
      {"u", "failed to decode recipient public key: multibase string too short"},
      {"u!!!!",
       "failed to decode recipient public key: invalid base64url in multibase: illegal "
       "base64 data at input byte 0"},
  };
  for (const auto& [value, want] : cases) {
    auto key = decodeRecipientKey({"k", "multibase", value, ""});
    ASSERT_FALSE(key) << value;
    EXPECT_EQ(errors::Text(key.error()), want);
  }
}

// X25519 keys as standard documents publish them: a Multikey "z6LS..." in
// publicKeyMultibase, or an OKP JWK; near misses fail with what is wrong.
TEST(DecodeRecipientKeyTest, MultikeyAndJWK) {
  std::array<uint8_t, 32> raw;
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(5 * i + 3);
  const std::string multikey = encoding::MultikeyEncode(raw, encoding::KeyType::X25519);
  const std::string x = encoding::Base64URLEncode(raw);
  // The same key in two formats: KeyFormat decides how KeyValue is read, and a JWK's x is bare
  // base64url without a multibase prefix.
  for (const RecipientKey& k : {RecipientKey{"k", "multibase", multikey, ""},
                                RecipientKey{"k", std::string(kFormatJWK), x, ""}}) {
    auto key = decodeRecipientKey(k);
    ASSERT_TRUE(key) << errors::Text(key.error());
    EXPECT_EQ(*key, raw);
  }
  // The Ed25519 key is well formed and fails on its type alone. In the second, "0" is not a base58
  // digit, so the text is no longer a Multikey and is read as base64url after the "z": 47
  // characters give 35 bytes. In the third, 32 bytes take 43 base64url characters, and the 42 left
  // after dropping one hold 31 whole bytes.
  const std::pair<RecipientKey, std::string> misses[] = {
      {{"k", "multibase", encoding::MultikeyEncode(raw, encoding::KeyType::Ed25519), ""},
       "failed to decode recipient public key: multikey holds an Ed25519 key, expected X25519"},
      {{"k", "multibase", multikey.substr(0, 6) + "0" + multikey.substr(7), ""},
       "failed to decode recipient public key: decoded key is 35 bytes; expected 32"},
      {{"k", std::string(kFormatJWK), x.substr(1), ""},
       "failed to decode recipient public key: JWK x is 31 bytes; expected 32"},
  };
  for (const auto& [k, want] : misses) {
    auto key = decodeRecipientKey(k);
    ASSERT_FALSE(key) << k.KeyValue;
    EXPECT_EQ(errors::Text(key.error()), want);
  }
}

// A JWK counts only if both kty and crv fit: "#b" has the wrong curve and "#d" the wrong key type.
// Where a method has both forms, as "#c" does, publicKeyMultibase wins. Values such as "xa" are
// far too short for a key and are listed all the same, since the listing doesn't decode them;
// decodeRecipientKey reports that later.
TEST(ListEncryptionKeysTest, JWKsOfX25519) {
  auto doc = didcore::ParseDIDDocument(R"({
    "keyAgreement": ["#a", "#b", "#c", "#d"],
    "verificationMethod": [
      {"id": "#a", "publicKeyJwk": {"kty": "OKP", "crv": "X25519", "x": "xa"}},
      {"id": "#b", "publicKeyJwk": {"kty": "OKP", "crv": "Ed25519", "x": "xb"}},
      {"id": "#c", "publicKeyMultibase": "z6LSc", "publicKeyJwk": {"kty": "OKP", "crv": "X25519", "x": "xc"}},
      {"id": "#d", "publicKeyJwk": {"kty": "EC", "crv": "X25519", "x": "xd"}}]})");
  ASSERT_TRUE(doc);
  auto listed = ListEncryptionKeys(*doc);
  ASSERT_TRUE(listed) << errors::Text(listed.error());
  const std::vector<RecipientKey>& keys = *listed;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].KeyID, "a");
  EXPECT_EQ(keys[0].KeyFormat, "jwk");
  EXPECT_EQ(keys[0].KeyValue, "xa");
  EXPECT_EQ(keys[1].KeyID, "c");
  EXPECT_EQ(keys[1].KeyFormat, "multibase");
  EXPECT_EQ(keys[1].KeyValue, "z6LSc");
}

TEST(PrintableTest, OnlyControlsChange) {
  // Each control character becomes one U+FFFD, including U+009B, which takes two bytes. Bytes
  // can't be judged singly, because the dash and the emoji contain values from 0x80 to 0x9f that
  // belong to longer characters. U+00A0, just past the C1 controls, stays. Some literals are split
  // because a hex escape takes in every hex digit that follows: "\x9b" directly before "1m" would
  // swallow the "1".
  const std::pair<std::string, std::string> cases[] = {
      {"plain-key", "plain-key"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x94\x8f", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x94\x8f"},
      {"a\x1b]0;title\x07z", "a\xef\xbf\xbd]0;title\xef\xbf\xbdz"},
      {"\r\n\t\x7f", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"c1\xc2\x9b"
       "1m",
       "c1\xef\xbf\xbd"
       "1m"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      // Bidirectional overrides and isolates, which could make "#evil" read
      // as another key: U+202E, U+202A, U+2066, U+2069.
      {"a\xe2\x80\xae"
       "b\xe2\x80\xaa"
       "c",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c"},
      {"a\xe2\x81\xa6"
       "b\xe2\x81\xa9"
       "c",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c"},
      {"\xe2\x80\xa9\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x81\xaa"},  // neighbours stay
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Printable(in), want);
}

}  // namespace
}  // namespace sealwick::encryptor
