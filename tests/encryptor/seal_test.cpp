// SPDX-License-Identifier: Apache-2.0
#include "encryptor/seal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "crypto/open.h"
#include "testkit/files.h"

namespace sealwick::encryptor {
namespace {

constexpr char kChildEnv[] = "SEALWICK_SEAL_TEST_CHILD";

crypto::FixedEphemeral fixedEphemeral() {
  crypto::FixedEphemeral fixed;
  for (size_t i = 0; i < fixed.PrivateKey.size(); ++i) {
    fixed.PrivateKey[i] = static_cast<uint8_t>(0x40 + i);
  }
  for (size_t i = 0; i < fixed.Nonce.size(); ++i) fixed.Nonce[i] = static_cast<uint8_t>(0xa0 + i);
  return fixed;
}

crypto::X25519PublicKey recipientKey() {
  crypto::X25519PrivateKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(7 * i + 1);
  return *crypto::X25519PublicKeyOf(key);
}

// Seals input into output under the fixed values; the exit status says how
// it went.
int sealFile(const std::string& input, const std::string& output) {
  auto body = fileio::File::Open(input);
  if (!body) return 4;
  Plaintext plaintext;
  plaintext.Prefix = "{\"document\":\"";
  plaintext.Body = &*body;
  plaintext.Base64 = true;
  plaintext.Suffix = "\"}";
  const crypto::FixedEphemeral fixed = fixedEphemeral();
  auto sealed = SealToFile(plaintext, recipientKey(), output, &fixed);
  if (!sealed) return 5;
  return sealed->Output.Commit() ? 0 : 6;
}

// The child's whole life: with room for everything but a thread's stack
// (started with a stack limit far above what the address space leaves), it
// checks that no thread can start, then seals.
[[noreturn]] void childMain(const char* paths) {
  const std::string both = paths;
  const size_t tab = both.find('\t');
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t room =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20);
  const rlimit limit{room, room};
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
  try {
    std::thread([] {}).join();
    _exit(3);
  } catch (const std::system_error&) {
  }
  _exit(sealFile(both.substr(0, tab), both.substr(tab + 1)));
}

[[maybe_unused]] const bool kIsChild = [] {
  if (const char* paths = std::getenv(kChildEnv)) childMain(paths);
  return false;
}();

// The write-behind thread that overlaps sealing with writing may fail to
// start (no memory left for its stack, a thread limit reached). The seal
// then writes on its own thread, and the envelope is the same.
TEST(SealToFileTest, WithoutItsWriterThreadTheEnvelopeIsTheSame) {
#ifdef SEALWICK_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  testkit::TempDir dir;
  const std::string input = (dir / "input.bin").string();
  std::string content(size_t{3} << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 7);
  testkit::WriteFile(input, content);

  const std::string threaded = (dir / "threaded.enc").string();
  ASSERT_EQ(sealFile(input, threaded), 0);

  const std::string alone = (dir / "alone.enc").string();
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string marker = std::string(kChildEnv) + "=" + input + "\t" + alone;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(marker.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {self, nullptr};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // New threads get stacks of this size: larger than the room left.
    const rlimit stack{rlim_t{256} << 20, rlim_t{256} << 20};
    if (setrlimit(RLIMIT_STACK, &stack) != 0) _exit(2);
    execve(self, argv, envp.data());
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "a thread could start: the case was not made";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(testkit::ReadFile(alone) == testkit::ReadFile(threaded));
}

}  // namespace
}  // namespace sealwick::encryptor
