// sealwick-sign-dir with two timestamp authorities on loopback: every sidecar
// carries both tokens in time order, and each token is checked here
// independently (imprint of the manifest proof, the authority's Ed25519
// signature over the canonical token) with plain OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <memory>

#include "json/json.h"
#include "signer_fixture.h"
#include "testkit/authority.h"

namespace sealwick::signer {
namespace {

// Each byte gives two lowercase digits, high half first, so 0xa7 becomes "a7" and the 32-byte
// digest 64 characters. Lowercase matters because the result is compared as text with a token's
// messageImprint.
std::string sha256Hex(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Returns false for a malformed signature or key as well as for a wrong signature, so a caller
// learns that the check failed but not why.
bool ed25519Verify(const std::vector<uint8_t>& pub, const std::string& message,
                   const std::string& sigB64) {
  // Decoding yields three bytes for four characters, so a buffer as long as the input is large
  // enough.
  std::vector<unsigned char> sig(sigB64.size());
  // A 64-byte signature is 88 base64 characters, 22 groups of four, and so decodes to 66 bytes.
  // Malformed input gives -1, which the length check rejects too.
  int n = EVP_DecodeBlock(sig.data(), reinterpret_cast<const unsigned char*>(sigB64.data()),
                          static_cast<int>(sigB64.size()));
  if (n != 66) return false;  // 64 bytes plus the two padding bytes EVP_DecodeBlock counts
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The null checks come first, so OpenSSL is not called with a missing key or context. The digest
  // argument is null because Ed25519 does its own hashing. Just 1 means valid: 0 and negative
  // values are both failures. The length 64 leaves out the padding bytes.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), sig.data(), 64,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

TEST(SignDirTimestampsTest, EverySidecarCarriesBothTokensInTimeOrder) {
  test::Home home;
  testkit::TestAuthority first, second;
  // The authority configured first gets the later time, so configured order and time order differ
  // and the test can tell which one a sidecar follows.
  first.SetTime("2026-12-01T10:00:05.25Z");
  second.SetTime("2026-12-01T10:00:00Z");
  // The first authority is given without a DID, which must then be derived from its endpoint; the
  // second names its DID.
  home.writeConfig("\"ed\": " + test::Home::profile(home.path("signing.pem")), "ed",
                   "{\"mode\": \"required\", \"authorities\": [{\"endpoint\": \"" +
                       first.Endpoint() + "\"}, {\"endpoint\": \"" + second.Endpoint() +
                       "\", \"did\": \"" + second.DID() + "\"}]}");
  testkit::TempDir tree;
  std::filesystem::create_directory(tree / "sub");
  testkit::WriteFile(tree / "a.txt", "alpha\n");
  testkit::WriteFile(tree / "sub/b.pdf", "%PDF-1.7 beta\n");

  auto run = testing::RunProgram("sealwick-sign-dir", {tree.path().string(), "--recursive"},
                                 {{"SEALWICK_HOME", home.dir.path().string()}});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("2 signed, 0 failed, 2 total"), std::string::npos) << run.out;

  // Finds the authority a token claims to come from, so that each token is checked with that
  // authority's own key and not with whichever key fits.
  const std::map<std::string, const testkit::TestAuthority*> byDID = {{first.DID(), &first},
                                                                      {second.DID(), &second}};
  for (const char* name : {"a.txt", "sub/b.pdf"}) {
    SCOPED_TRACE(name);
    auto doc = json::Parse(testkit::ReadFile(tree / (std::string(name) + ".vrfy")));
    ASSERT_TRUE(doc);
    const auto& tokens = (*doc)["timestampProofs"];
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0]["time"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(tokens[1]["time"], "2026-12-01T10:00:05.25Z");
    const std::string manifestSig = (*doc)["manifestProof"]["proofValue"];
    for (const auto& t : tokens) {
      EXPECT_EQ(t["type"], "SealwickTimestamp2026");
      // The imprint is taken over the base64 text of the proof value as it stands in the sidecar,
      // not over the decoded signature bytes.
      EXPECT_EQ(t["messageImprint"], sha256Hex(manifestSig));
      std::string vm = t["verificationMethod"];
      auto authority = byDID.find(vm.substr(0, vm.find('#')));
      ASSERT_NE(authority, byDID.end()) << vm;
      // The signed text has its keys in alphabetical order and no spaces; another order or spacing
      // would break the signature. Values are inserted without escaping, which holds as long as
      // none contains a quote or backslash. The token's type and verificationMethod are not part
      // of what is signed.
      const std::string canonical = "{\"hashAlgorithm\":\"SHA-256\",\"messageImprint\":\"" +
                                    t["messageImprint"].get<std::string>() + "\",\"nonce\":\"" +
                                    t["nonce"].get<std::string>() + "\",\"time\":\"" +
                                    t["time"].get<std::string>() + "\"}";
      EXPECT_TRUE(ed25519Verify(authority->second->PublicKey(), canonical, t["proofValue"]));
    }
  }
  // Both authority documents were fetched and kept as snapshots.
  size_t snapshots = 0;
  // Two files with two tokens each need the authorities' keys four times, yet there is one
  // snapshot for each authority.
  for (auto& e : std::filesystem::directory_iterator(home.dir / "cache/did"))
    snapshots += e.is_regular_file();
  EXPECT_EQ(snapshots, 2u);
}

TEST(SignDirTimestampsTest, RequiredAuthorityDownFailsEachFileWithoutASidecar) {
  test::Home home;
  testkit::TestAuthority up;
  // The config sets no mode here; the "required" flag of the second authority is what makes its
  // failure fatal, although the first can answer. The test counts on nothing listening on loopback
  // port 1.
  home.writeConfig(
      "\"ed\": " + test::Home::profile(home.path("signing.pem")), "ed",
      "{\"authorities\": [{\"endpoint\": \"" + up.Endpoint() +
          "\"}, {\"endpoint\": \"https://127.0.0.1:1/timestamp\", \"required\": true}]}");
  testkit::TempDir tree;
  testkit::WriteFile(tree / "a.txt", "alpha\n");
  auto run = testing::RunProgram("sealwick-sign-dir", {tree.path().string()},
                                 {{"SEALWICK_HOME", home.dir.path().string()}});
  EXPECT_EQ(run.exitCode, 1);
  // The port's colon appears as %3A because did:web uses a plain colon as its own separator. The
  // match stops before the connection error, whose wording comes from the layers below.
  EXPECT_NE(
      run.out.find(
          "  [FAIL] a.txt — trusted timestamp required but unavailable (did:web:127.0.0.1%3A1: "
          "tsa: request to https://127.0.0.1:1/timestamp failed: "),
      std::string::npos)
      << run.out;
  EXPECT_FALSE(std::filesystem::exists(tree / "a.txt.vrfy"));
}

}  // namespace
}  // namespace sealwick::signer
