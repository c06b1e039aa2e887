// SPDX-License-Identifier: Apache-2.0
// Which key was valid when: current methods, their `created` bound, and the
// windows of retired keys in keyHistory.
#include "didcore/history.h"

#include <gtest/gtest.h>

namespace sealwick::didcore {
namespace {

VerificationMethod vm(std::string id, std::string created = "", std::string deactivated = "") {
  return {std::move(id), "Ed25519VerificationKey2020", "did:web:a.example", "z" + id, created,
          deactivated};
}

DIDDocument rotatedDocument() {
  DIDDocument doc;
  doc.ID = "did:web:a.example";
  doc.VerificationMethod = std::vector<VerificationMethod>{
      vm("did:web:a.example#k1", "2025-01-01T00:00:00Z"), vm("did:web:a.example#k2"),
      vm("did:web:a.example#k3", "not a time"),
      vm("did:web:a.example#k1"),  // a second k1 is never looked at
  };
  doc.KeyHistory = std::vector<VerificationMethod>{
      vm("did:web:a.example#k1", "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z"),
      vm("did:web:a.example#k1", "2023-01-01T00:00:00Z"),  // no end: never valid
      vm("did:web:a.example#old", "", "2022-01-01T00:00:00Z"),
      vm("did:web:a.example#bad", "2020-01-01T00:00:00Z", "someday"),
      vm("did:web:a.example#late", "garbage", "2010-01-01T00:00:00Z"),
  };
  return doc;
}

struct KeyCase {
  std::string fragment;
  std::string time;
  // "current[i]", "history[i]" or "" for nothing.
  std::string want;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.fragment << " at " << c.time;
}

class FindKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FindKeyTest, PicksTheKeyValidAtTheMoment) {
  const DIDDocument doc = rotatedDocument();
  const KeyCase& c = GetParam();
  const VerificationMethod* got = FindKeyForTimestamp(doc, c.fragment, c.time);
  std::string where;
  for (size_t i = 0; got && i < doc.VerificationMethod->size(); ++i)
    if (got == &(*doc.VerificationMethod)[i]) where = "current[" + std::to_string(i) + "]";
  for (size_t i = 0; got && i < doc.KeyHistory->size(); ++i)
    if (got == &(*doc.KeyHistory)[i]) where = "history[" + std::to_string(i) + "]";
  if (got != nullptr) {
    ASSERT_FALSE(where.empty()) << "result does not point into the document";
  }
  EXPECT_EQ(where, c.want) << c.fragment << " at " << c.time;
}

INSTANTIATE_TEST_SUITE_P(
    All, FindKeyTest,
    ::testing::Values(
        KeyCase{"k1", "2025-06-01T00:00:00Z", "current[0]"},
        KeyCase{"k1", "2025-01-01T00:00:00Z", "current[0]"},       // created is inclusive
        KeyCase{"k1", "2024-12-31T23:00:00-02:00", "current[0]"},  // 01:00Z on the 1st
        KeyCase{"k1", "2025-01-01T01:00:00+02:00", "history[0]"},  // 23:00Z on the 31st
        KeyCase{"k1", "2024-06-01T12:00:00.5Z", "history[0]"},
        KeyCase{"k1", "2024-01-01T00:00:00Z", "history[0]"},   // start inclusive
        KeyCase{"k1", "2023-06-01T00:00:00Z", ""},             // only an entry without end
        KeyCase{"k1", "yesterday", "current[0]"},              // time unusable: first current
        KeyCase{"k2", "1999-01-01T00:00:00Z", "current[1]"},   // no created: always valid
        KeyCase{"k3", "1999-01-01T00:00:00Z", "current[2]"},   // unusable created: valid
        KeyCase{"old", "2000-01-01T00:00:00Z", "history[2]"},  // floor for a missing created
        KeyCase{"old", "2021-12-31T23:59:59.999Z", "history[2]"},
        KeyCase{"old", "2022-01-01T00:00:00Z", ""},  // end exclusive
        KeyCase{"old", "1999-12-31T23:59:59Z", ""},
        KeyCase{"old", "garbage", ""},  // history needs a usable time
        KeyCase{"bad", "2021-01-01T00:00:00Z", ""},
        KeyCase{"late", "2005-01-01T00:00:00Z", "history[4]"},
        KeyCase{"K1", "2025-06-01T00:00:00Z", ""},  // fragments compare exactly
        KeyCase{"missing", "2025-06-01T00:00:00Z", ""}));

TEST(FindKeyTest, OnlyTheFirstCurrentMethodCounts) {
  DIDDocument doc;
  doc.VerificationMethod =
      std::vector<VerificationMethod>{vm("#k", "2030-01-01T00:00:00Z"), vm("#k")};
  EXPECT_EQ(FindKeyForTimestamp(doc, "k", "2025-01-01T00:00:00Z"), nullptr);
  EXPECT_EQ(FindKeyForTimestamp(doc, "k", "2031-01-01T00:00:00Z"), &(*doc.VerificationMethod)[0]);

  DIDDocument plain;
  plain.VerificationMethod = std::vector<VerificationMethod>{vm("did:web:a.example")};
  EXPECT_EQ(FindKeyForTimestamp(plain, "", "2025-01-01T00:00:00Z"),
            &(*plain.VerificationMethod)[0]);
  EXPECT_EQ(FindKeyForTimestamp(DIDDocument{}, "k", "2025-01-01T00:00:00Z"), nullptr);
}

}  // namespace
}  // namespace sealwick::didcore
