// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "crypto/sign.h"
#include "crypto/verify.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "support/process.h"
#include "testkit/keys.h"

namespace sealwick::crypto {
namespace {

using encoding::Base64Decode;
using encoding::Base64Encode;
using encoding::HexEncode;

using testkit::TempDir;
using testkit::WriteFile;

std::vector<uint8_t> unhex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// RFC 8032, section 7.1, test 1.
struct Rfc8032 {
  std::array<uint8_t, 64> key{};
  std::vector<uint8_t> pub;
  std::string sig;
  Rfc8032() {
    auto seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    pub = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    std::copy(seed.begin(), seed.end(), key.begin());
    std::copy(pub.begin(), pub.end(), key.begin() + 32);
    sig =
        Base64Encode(unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821"
                           "590a33bacc61e39701cf9"
                           "b46bd25bf5f0595bbe24655141438e7a100b"));
  }
};

TEST(Ed25519Test, MatchesRfc8032Vector) {
  Rfc8032 v;
  auto sig = SignEd25519({}, v.key);
  ASSERT_TRUE(sig) << errors::Text(sig.error());
  EXPECT_EQ(*sig, v.sig);
  EXPECT_EQ(sig->size(), 88u);
  EXPECT_TRUE(VerifyEd25519({}, v.sig, v.pub));
}

TEST(Ed25519Test, SigningIsDeterministicAndChecked) {
  Rfc8032 v;
  auto a = SignEd25519(bytes("{\"a\":\"x<y\",\"b\":1}"), v.key);
  auto b = SignEd25519(bytes("{\"a\":\"x<y\",\"b\":1}"), v.key);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(a->ends_with("=="));
  // A key whose public half does not belong to its seed would give
  // signatures nobody can verify; the self-check stops them.
  auto broken = v.key;
  broken[40] ^= 1;
  auto bad = SignEd25519(bytes("msg"), broken);
  ASSERT_FALSE(bad);
  EXPECT_EQ(errors::Text(bad.error()), "Ed25519 signature does not verify under the signing key");
}

// Signing keeps its OpenSSL context per thread from one signature to the
// next; a context must never carry one key's signatures over to another.
TEST(Ed25519Test, KeptContextsFollowTheKey) {
  Rfc8032 rfc;
  std::array<std::array<uint8_t, 64>, 2> keys = {rfc.key, testkit::Ed25519KeyFromSeed({7, 7, 7})};
  auto first = Ed25519Key::Prepare(keys[0]);
  ASSERT_TRUE(first) << errors::Text(first.error());
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const auto& key = keys[i % 2];
    const std::string msg = "message " + std::to_string(i / 2);
    auto viaBytes = SignEd25519(bytes(msg), key);
    ASSERT_TRUE(viaBytes);
    EXPECT_TRUE(VerifyEd25519(bytes(msg), *viaBytes, std::span(key).subspan(32)));
    EXPECT_FALSE(VerifyEd25519(bytes(msg), *viaBytes, std::span(keys[1 - i % 2]).subspan(32)));
    if (i % 2 == 0) {
      auto viaPrepared = (*first)->Sign(bytes(msg));
      ASSERT_TRUE(viaPrepared);
      EXPECT_EQ(*viaPrepared, *viaBytes);
    }
  }
}

// One prepared key signs on many threads at once (the batch signer's case).
TEST(Ed25519Test, PreparedKeySharedByThreads) {
  Rfc8032 v;
  auto key = Ed25519Key::Prepare(v.key);
  ASSERT_TRUE(key);
  std::vector<std::string> sigs(64);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < sigs.size(); i += 4) {
        auto sig = (*key)->Sign(bytes(std::to_string(i)));
        if (sig) sigs[i] = *sig;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < sigs.size(); ++i)
    EXPECT_TRUE(VerifyEd25519(bytes(std::to_string(i)), sigs[i], v.pub)) << i;
}

TEST(Ed25519Test, VerifyAnswersFalseForEveryProblem) {
  Rfc8032 v;
  std::string msg = "payload";
  std::string sig = *SignEd25519(bytes(msg), v.key);
  std::string url = sig;
  for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
  auto raw = *Base64Decode(sig);
  struct {
    const char* name;
    std::string msg, sig;
    std::vector<uint8_t> pub;
    bool want;
  } cases[] = {
      {"Valid", msg, sig, v.pub, true},
      {"OtherMessage", "payloaD", sig, v.pub, false},
      {"Unpadded", msg, sig.substr(0, 86), v.pub, false},
      {"Base64url", msg, url.substr(0, 86), v.pub, false},
      {"LineBreak", msg, sig.substr(0, 40) + "\n" + sig.substr(40), v.pub, false},
      {"ShortSignature", msg, Base64Encode(std::span(raw).first(63)), v.pub, false},
      {"ShortKey", msg, sig, std::vector<uint8_t>(v.pub.begin(), v.pub.end() - 1), false},
      {"Empty", msg, "", v.pub, false},
  };
  for (auto& c : cases) EXPECT_EQ(VerifyEd25519(bytes(c.msg), c.sig, c.pub), c.want) << c.name;
}

std::string sha256Hex(const std::string& data) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return HexEncode(std::span(md, len));
}

TEST(HashFileTest, KnownDigests) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "abc", "abc");
  EXPECT_EQ(*HashFile((dir / "empty").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*HashFile((dir / "abc").string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashFileTest, SizesAroundTheChunk) {
  TempDir dir;
  constexpr size_t kMiB = 1 << 20;
  for (size_t size : {size_t{4095}, size_t{4096}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 17}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile(dir / "f", data);
    auto got = HashFile((dir / "f").string());
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(*got, sha256Hex(data)) << size;
  }
}

TEST(HashFileTest, Errors) {
  TempDir dir;
  auto missing = HashFile((dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::Text(missing.error()),
            "failed to open file for hashing: No such file or directory");
  auto directory = HashFile(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(errors::Text(directory.error()), "failed to hash file: Is a directory");
  // Streams that could block or never end are refused at once.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (std::string stream : {(dir / "fifo").string(), std::string("/dev/zero")}) {
    auto got = HashFile(stream);
    ASSERT_FALSE(got) << stream;
    EXPECT_EQ(errors::Text(got.error()), "failed to hash file: not a regular file");
  }
}

// The digest and the size recorded for a file describe the same bytes:
// one read counts what it hashes, and a file that is not what its size
// says, or changes while it is read, fails instead of being signed with a
// size that is not its digest's.
TEST(HashAndCountTest, DigestAndSizeComeFromOneUnchangedRead) {
  TempDir dir;
  WriteFile(dir / "abc", "abc");
  auto got = HashAndCount((dir / "abc").string());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(got->Size, 3);

  // A regular file whose reported size (0) is not what it reads.
  auto proc = HashAndCount("/proc/self/status");
  ASSERT_FALSE(proc);
  EXPECT_EQ(errors::Text(proc.error()), "file changed while it was read");
  EXPECT_FALSE(HashFile("/proc/self/status"));
}

TEST(HashAndCountTest, AFileGrowingDuringTheReadFails) {
  // 256 MiB of holes take a while to hash; a thread appends all along.
  TempDir dir;
  const std::string path = (dir / "growing").string();
  WriteFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), off_t{256} << 20), 0);
  std::atomic<bool> done{false};
  std::atomic<int> appended{0};
  std::thread grower([&] {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    while (!done) {
      if (write(fd, "x", 1) == 1) ++appended;
    }
    close(fd);
  });
  while (appended == 0) std::this_thread::yield();
  auto got = HashAndCount(path);
  done = true;
  grower.join();
  ASSERT_FALSE(got) << got->Size;
  EXPECT_EQ(errors::Text(got.error()), "file changed while it was read");
}

TEST(HashFileTest, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir dir;
  WriteFile(dir / "secret", "x");
  chmod((dir / "secret").c_str(), 0);
  auto got = HashFile((dir / "secret").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(errors::Text(got.error()), "failed to open file for hashing: Permission denied");
}

}  // namespace
}  // namespace sealwick::crypto
