// SPDX-License-Identifier: Apache-2.0
// The built sealwick-encrypt against hostile inputs: names that would
// repaint the terminal, output names that are not files, arguments it does
// not use, a missing sender, sidecars that are no signed documents, and
// several runs writing the same pair at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "encryptor/bundle.h"
#include "encryptor/recipients_fixture.h"
#include "json/json.h"
#include "support/env.h"
#include "testkit/keys.h"

namespace sealwick::encryptor {
namespace {

using test::DocKey;
using testing::RunOptions;
using testing::RunProgramWith;
using testing::RunResult;
using testkit::ReadFile;
using testkit::WriteFile;

const char kProgram[] = "sealwick-encrypt";

class EncryptHardeningTest : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options;
    options.Workdir = dir_.path();
    options.Input = input;
    return RunProgramWith(kProgram, args, options);
  }

  std::string content(const std::string& name, const DocKey& key) {
    std::string why;
    auto plain = testkit::OpenEnvelope(ReadFile(dir_ / name), key.Pair.PrivateKey, &why);
    if (!plain) return "<" + why + ">";
    auto bundle = testkit::OpenBundle(*plain, &why);
    return bundle ? bundle->Content : "<" + why + ">";
  }

  test::Recipients recipients_;
  test::SenderHome home_;
  // The programs run find the home through their environment.
  testing::ScopedEnv homeEnv_{"SEALWICK_HOME", home_.Path()};
  testkit::TempDir dir_;
};

// File names with an escape sequence and a right-to-left override reach the
// terminal escaped in every mode, as the signer shows them; the .meta and
// the bundle keep the name as it is.
TEST_F(EncryptHardeningTest, NamesAreEscapedOnTheTerminal) {
  SKIP_UNDER_WINE(testing::wine::kControlNames);
  home_.WriteConfig();
  const std::string name = "a\x1b[2J\xe2\x80\xaetxt.exe";
  const std::string shown = "a\\x1b[2J\\u202etxt.exe";
  WriteFile(dir_ / name, "content");
  const testkit::X25519KeyPair pair = testkit::NewX25519KeyPair();
  WriteFile(dir_ / "k.pub", testkit::X25519PublicPEM(pair));

  RunResult r = run({name, recipients_.AliceDID()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nEncrypted: " + shown + ".enc\nMetadata:  " + shown + ".meta\n"),
            std::string::npos)
      << r.out;
  auto meta = json::Decode<Meta>(ReadFile(dir_ / (name + ".meta")));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->OriginalFile, name);

  r = run({name, recipients_.AliceDID(), "-v"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& line :
       {"  Document    : " + shown + " (7 bytes)\n", "  Original file  : " + shown + "\n",
        "  Source      : " + shown + "\n", "  Encrypted   : " + shown + ".enc\n",
        "OK \xe2\x80\x94 decrypt with: sealwick-decrypt " + shown + ".enc\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }

  r = run({name, "--pub", "k.pub", "-v"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  Document    : " + shown + " (7 bytes)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Encrypted: " + shown + ".enc (67 bytes)\n"), std::string::npos) << r.out;

  // No raw escape or override anywhere in what reached the terminal.
  for (const std::string& out : {r.out, r.err}) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find("\xe2\x80\xae"), std::string::npos);
  }
}

// An existing output name that is not a regular file is refused before any
// work, with status 1, and stays what it was.
TEST_F(EncryptHardeningTest, OutputThatIsNotARegularFileIsRefused) {
  SKIP_UNDER_WINE(testing::wine::kNotFiles);
  WriteFile(dir_ / "a.txt", "content");
  const testkit::X25519KeyPair pair = testkit::NewX25519KeyPair();
  WriteFile(dir_ / "k.pub", testkit::X25519PublicPEM(pair));
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "x.meta").c_str(), 0600), 0);
  // A link is neither replaced nor written through: /dev/stdout is one.
  std::filesystem::create_symlink("a.txt", dir_ / "link.enc");
  const std::string refused = " is not a regular file; it is not replaced\n";
  const std::string link = " is a symbolic link; it is neither replaced nor written through\n";
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"a.txt", recipients_.AliceDID(), "--out", "fifo"},
       "Error: failed to write .enc file: \"fifo\"" + refused},
      {{"a.txt", recipients_.AliceDID(), "--out", "x.enc"},
       "Error: failed to write .meta file: \"x.meta\"" + refused},
      // Not even the recipient is looked at.
      {{"a.txt", "did:web:127.0.0.1%3A1", "--out", "fifo"},
       "Error: failed to write .enc file: \"fifo\"" + refused},
      {{"a.txt", "--pub", "k.pub", "--out", "fifo"}, "Error writing output: \"fifo\"" + refused},
      {{"a.txt", "--pub", "k.pub", "--out", "link.enc"},
       "Error writing output: \"link.enc\"" + link},
      {{"a.txt", recipients_.AliceDID(), "--out", "link.enc"},
       "Error: failed to write .enc file: \"link.enc\"" + link},
  };
  if (std::filesystem::is_symlink("/dev/stdout"))
    cases.push_back({{"a.txt", "--pub", "k.pub", "--out", "/dev/stdout"},
                     "Error writing output: \"/dev/stdout\"" + link});
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(args.back());
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, args[1] == "--pub" ? "" : "Sealwick Encrypt\n");
    struct stat st {};
    ASSERT_EQ(lstat((dir_ / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.enc"));
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "link.enc"), "a.txt");
  EXPECT_EQ(ReadFile(dir_ / "a.txt"), "content");
}

// --out naming the sidecar that is bundled would replace the signer's only
// copy: refused, and the sidecar is as it was.
TEST_F(EncryptHardeningTest, OutputOnTheSidecarIsRefused) {
  home_.WriteConfig();
  WriteFile(dir_ / "a.txt", "content");
  const std::string sidecar = R"({"payload":{"fileName":"a.txt"},"proof":{}})";
  WriteFile(dir_ / "a.txt.vrfy", sidecar);
  RunResult r = run({"a.txt", recipients_.AliceDID(), "--out", "a.txt.vrfy"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: encrypted file a.txt.vrfy would replace the signature being bundled; choose "
            "another --out\n");
  EXPECT_EQ(ReadFile(dir_ / "a.txt.vrfy"), sidecar);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.txt.vrfy.meta"));
}

// Arguments that are not used are said on standard error; standard output
// is as without them.
TEST_F(EncryptHardeningTest, DroppedArgumentsAreWarnedAbout) {
  home_.WriteConfig();
  WriteFile(dir_ / "a.txt", "content");
  const testkit::X25519KeyPair pair = testkit::NewX25519KeyPair();
  WriteFile(dir_ / "k.pub", testkit::X25519PublicPEM(pair));

  RunResult plain = run({"a.txt", recipients_.AliceDID()});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  RunResult r = run({"a.txt", recipients_.AliceDID(), "b@y.example", "c\x1b@z.example"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "Warning: one recipient is encrypted to per run; ignoring \"b@y.example\" "
            "\"c\\x1b@z.example\"\n");
  EXPECT_EQ(r.out, plain.out);

  r = run({"a.txt", "--pub", "k.pub", "bob@acme.example", "--key", "k", "--profile", "work"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "Warning: direct mode seals to the --pub key only; ignoring \"bob@acme.example\"\n"
            "Warning: direct mode has no key menu; ignoring --key\n"
            "Warning: direct mode writes no .meta; ignoring --profile\n");
  EXPECT_EQ(r.out, "Encrypted: a.txt.enc (67 bytes)\n");

  // The screen needs a terminal and fails here, but the warning comes first.
  r = run({"a.txt", recipients_.AliceDID(), "--tui", "--out", "x.enc"});
  EXPECT_TRUE(r.err.starts_with(
      "Warning: the interactive screen writes the default paths; ignoring --out\n"))
      << r.err;
}

// Without config.json, or with a profile it does not have, the .meta names
// no sender: said on standard error, standard output unchanged.
TEST_F(EncryptHardeningTest, MissingSenderIsWarnedAbout) {
  WriteFile(dir_ / "a.txt", "content");
  RunResult r = run({"a.txt", recipients_.AliceDID()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(
      r.err.starts_with("Warning: no sender in the .meta: failed to read config.json: open " +
                        home_.Path() + "/config.json: "))
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  home_.WriteConfig();
  r = run({"a.txt", recipients_.AliceDID(), "--profile", "nobody"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("Warning: no sender in the .meta: ")) << r.err;
  EXPECT_NE(r.err.find("nobody"), std::string::npos) << r.err;
  EXPECT_NE(ReadFile(dir_ / "a.txt.meta").find("\"sender\": \"\""), std::string::npos);
  // Verbose mode says it in its sender section, as before.
  r = run({"a.txt", recipients_.AliceDID(), "--profile", "nobody", "-v"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("  (could not load profile: "), std::string::npos);
}

// Runs encrypting one file to one output at the same time: the .meta left
// on disk names the key that opens the .enc left on disk.
TEST_F(EncryptHardeningTest, ConcurrentRunsLeaveAMatchingPair) {
  home_.WriteConfig();
  std::string big(8 << 20, 'x');
  WriteFile(dir_ / "a.txt", big);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> runs;
    for (const char* key : {"active", "finance", "active", "finance"}) {
      runs.emplace_back([this, key] {
        RunResult r = run({"a.txt", recipients_.OrgDID(), "--key", key});
        EXPECT_EQ(r.exitCode, 0) << r.err;
      });
    }
    for (std::thread& t : runs) t.join();
    auto meta = json::Decode<Meta>(ReadFile(dir_ / "a.txt.meta"));
    ASSERT_TRUE(meta);
    const DocKey& key =
        meta->RecipientKeyID == "active-encrypt" ? recipients_.Active() : recipients_.Finance();
    EXPECT_TRUE(content("a.txt.enc", key) == big) << "round " << round;
  }
}

}  // namespace
}  // namespace sealwick::encryptor
