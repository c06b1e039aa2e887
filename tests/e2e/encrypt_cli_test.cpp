// SPDX-License-Identifier: Apache-2.0
// End-to-end runs of the built sealwick-encrypt against recipients served
// over loopback HTTPS: options and exit codes, plain, verbose and direct
// output compared line by line, the key menu answered on standard input,
// every envelope opened again by the independent opener, and every refusal
// checked to leave the directory as it was, also when the program is killed
// or the disk is full in the middle of writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "encoding/base64.h"
#include "encoding/multikey.h"
#include "encryptor/recipients_fixture.h"
#include "support/env.h"
#include "testkit/keys.h"
#include "version/version.h"

namespace sealwick::encryptor {
namespace {

using test::DocKey;
using test::Listing;
using testing::RunOptions;
using testing::RunProgram;
using testing::RunProgramWith;
using testing::RunResult;
using testkit::ReadFile;
using testkit::WriteFile;

// The bare name goes to the run helpers; the tests that start the program through /bin/sh join it
// to BinDir() instead, because the shell runs with the test's directory as its working directory
// and needs the full path.
const char kProgram[] = "sealwick-encrypt";

// Compared in full, so a flag added, removed or reworded in the program has to change here too.
// The same text goes with three exit statuses: 1 when no file is named, 0 for help, and 2 after
// the message about a rejected option.
const std::string kUsage =
    "Usage: sealwick-encrypt <file> <recipient> [flags]\n"
    "       sealwick-encrypt <file> --pub <key.pub> [flags]\n"
    "\n"
    "Recipient: email (alice@acme.example) or DID (did:web:acme.example)\n"
    "\n"
    "<file> - reads standard input (it then needs --out, and --name with a\n"
    "recipient); --out - writes the envelope to standard output (not to a\n"
    "terminal), with no .meta, and the report to standard error. A file named\n"
    "\"-\" is ./-.\n"
    "\n"
    "Flags:\n"
    "  -key string\n"
    "    \tpre-select recipient key by fragment ID (skip menu)\n"
    "  -name string\n"
    "    \tthe document's name in the bundle (default: the file's name; required for -)\n"
    "  -no-tui\n"
    "    \tplain text output even in a terminal\n"
    "  -out string\n"
    "    \toutput file path (default: <file>.enc; - for standard output)\n"
    "  -profile string\n"
    "    \tsender profile name (for .meta)\n"
    "  -pub string\n"
    "    \tdirect recipient X25519 public key PEM file (bypass DID resolution)\n"
    "  -tui\n"
    "    \tinteractive terminal UI (default when run in a terminal)\n"
    "  -v\tshow detailed encryption steps (shorthand for --verbose)\n"
    "  -verbose\n"
    "    \tshow detailed encryption steps\n"
    "  -version\n"
    "    \tprint version and exit\n";

// The escapes are the UTF-8 bytes of an em dash. The space after \x94 ends the escape; a hex digit
// right behind it would be read as part of the same character.
const std::string kBanner =
    "Sealwick Encrypt \xe2\x80\x94 Verbose\n" + std::string(60, '=') + "\n\n";

// Splits text so that a failed comparison points at the lines that differ and not at one long
// string. getline hides whether the last line was ended, so a marker stands for a missing line
// feed: "a\nb\n" gives {a, b}, while "a\nb" gives {a, b, <no final line feed>}. Empty text gives
// an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  if (!text.empty() && text.back() != '\n') out.push_back("<no final line feed>");
  return out;
}

// The size in decimal, as the verbose report prints it. Call it after the run when the file is one
// the program writes; file_size throws if the file is not there.
std::string size(const std::string& path) {
  return std::to_string(std::filesystem::file_size(path));
}

// The third command line also names a file and a key that do not exist, and still prints just the
// version with status 0, so the version is answered before any file is opened.
TEST(EncryptCliTest, Version) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                               {"-version"},
                                               {"a.txt", "--pub", "x", "--version"}}) {
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("sealwick-encrypt v") + version::kEncrypt + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// None of these command lines holds a positional argument: k.pub is taken as the value of --pub,
// and "--" stands alone. The usage goes to standard error, so a pipe reading standard output gets
// nothing.
TEST(EncryptCliTest, UsageWithoutFile) {
  // Standard input is not a terminal, so no wait even without arguments.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--no-tui"}, {"-v"}, {"--pub", "k.pub"}, {"--"}}) {
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

// Help is a success with status 0, even after a file and a recipient, yet its text goes to
// standard error like the usage of a failed call.
TEST(EncryptCliTest, HelpAndRejectedOptions) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help"}, {"a.txt", "bob@acme.example", "-help"}}) {
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, kUsage);
  }
  // A known or unknown flag is named in the message with one dash, however many were typed, but
  // bad syntax is quoted as it was given. The last row shows that the whole command line is parsed
  // before --version is obeyed: the unknown --x after it still gives status 2.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus", "a.txt"}, "flag provided but not defined: -bogus"},
      {{"a.txt", "--out"}, "flag needs an argument: -out"},
      {{"a.txt", "--tui=maybe"}, "invalid boolean value \"maybe\" for -tui: parse error"},
      {{"a.txt", "-v=2"}, "invalid boolean value \"2\" for -v: parse error"},
      {{"---v", "a.txt"}, "bad flag syntax: ---v"},
      {{"--version", "--x"}, "flag provided but not defined: -x"},
  };
  for (const auto& [args, message] : cases) {
    RunResult r = RunProgram(kProgram, args);
    EXPECT_EQ(r.exitCode, 2) << message;
    EXPECT_EQ(r.out, "");
    // The message comes first and the usage after it, both on standard error; standard output
    // stays empty.
    EXPECT_EQ(r.err, message + "\n" + kUsage);
  }
}

// Gives each test its own recipients server, configuration home and working directory, so files
// and request counts do not carry over from one test to another. The members are built in the
// order they are declared, and homeEnv_ reads home_.Path(), so it has to stay below home_; on the
// way out the environment is put back before that home is destroyed.
class EncryptRunTest : public ::testing::Test {
 protected:
  // Runs the program inside dir_, which lets the tests pass bare file names and expect the same
  // bare names in messages. With the default input the program meets end of input at once, so a
  // test that reaches the key menu has to supply its answer.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options;
    options.Workdir = dir_.path();
    options.Input = input;
    return RunProgramWith(kProgram, args, options);
  }

  // Undoes both layers of a DID-mode envelope: the encryption with the recipient's private key,
  // then the bundle around the document. A failure is recorded without stopping the test and gives
  // an empty string, so compare the result with non-empty content. Direct mode writes no bundle,
  // and its test calls OpenEnvelope itself.
  std::string open(const std::string& name, const DocKey& key) {
    std::string why;
    auto plain = testkit::OpenEnvelope(ReadFile(dir_ / name), key.Pair.PrivateKey, &why);
    EXPECT_TRUE(plain) << name << ": " << why;
    if (!plain) return {};
    auto bundle = testkit::OpenBundle(*plain, &why);
    EXPECT_TRUE(bundle) << why;
    return bundle ? bundle->Content : std::string();
  }

  // Builds the exact .meta text, including field order and indentation. keyID is given without its
  // "#". The email field is last and optional, so the comma that precedes it is added together
  // with it; otherwise the object would end in a stray comma.
  std::string metaText(const std::string& did, const std::string& keyID, const std::string& file,
                       bool signature, const std::string& email, const std::string& timestamp,
                       bool sender = true) {
    return std::string(
               "{\n  \"version\": \"2.0\",\n  \"algorithm\": \"X25519-HKDF-AES256GCM-v1\",\n") +
           (sender ? "  \"sender\": \"did:web:sender.example\",\n  \"senderKeyId\": "
                     "\"sender-encrypt\",\n"
                   : "  \"sender\": \"\",\n  \"senderKeyId\": \"\",\n") +
           "  \"recipient\": \"" + did + "\",\n  \"recipientKeyId\": \"" + keyID +
           "\",\n  \"timestamp\": \"" + timestamp + "\",\n  \"originalFile\": \"" + file +
           "\",\n  \"hasSignature\": " + (signature ? "true" : "false") +
           (email.empty() ? "\n" : ",\n  \"recipientEmail\": \"" + email + "\"\n") + "}\n";
  }

  // The time of the run can't be known beforehand, so it is taken from the .meta itself and put
  // back into the expected text. That leaves its form to be checked here: UTC to the second,
  // ending in Z. The raw string needs its "re" delimiter because the pattern itself contains )"
  // and would end early. Without a match the result is empty and the test has already failed.
  static std::string timestampOf(const std::string& meta) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(
        meta, m, std::regex(R"re("timestamp": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")re")))
        << meta;
    return m.size() > 1 ? m[1].str() : "";
  }

  test::Recipients recipients_;
  // Holds no config.json until a test calls WriteConfig(), so leaving that call out is how a test
  // runs without a sender profile.
  test::SenderHome home_;
  // The program reads its home from its environment, inherited from ours.
  testing::ScopedEnv homeEnv_{"SEALWICK_HOME", home_.Path()};
  testkit::TempDir dir_;
};

// Covers four ways to name a recipient and key: a DID with a single key, a DID with a fragment, an
// email with --key, and an email with an answer at the menu. Each run is checked on its report, on
// the opened envelope and on the .meta.
TEST_F(EncryptRunTest, PlainModeWithEveryRecipientForm) {
  home_.WriteConfig();
  WriteFile(dir_ / "report.pdf", "%PDF-1.7 report");
  WriteFile(dir_ / "signed.txt", "signed text");
  // The sidecar is found by adding .vrfy to the document's name. Its comment line ahead of the
  // JSON must not keep it from being accepted and bundled.
  WriteFile(dir_ / "signed.txt.vrfy",
            "// comment first\n{\"version\": \"2.0\", \"did\": \"did:web:s\", \"payload\": {}, "
            "\"proof\": {}}\n");
  const std::string org = recipients_.OrgDID(), alice = recipients_.AliceDID();
  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input
    // The .meta name follows the output name: an ending .enc is replaced, so out.enc gives
    // out.meta, and another name is kept whole, so copy.bin gives copy.bin.meta. keyLine serves
    // twice, as the printed line and as the source of the key ID.
    std::string did, url, keyLine, enc, meta, email;
    const DocKey* key;
    bool menu = false, signature = false;
  } cases[] = {
      {{"report.pdf", alice},
       "",
       alice,
       recipients_.AliceURL(),
       "#0a1b2c3d-encrypt (personal \xe2\x80\x94 UUID)",
       "report.pdf.enc",
       "report.pdf.meta",
       "",
       &recipients_.Alice()},
      {{"--no-tui", "report.pdf", org + "#finance", "--out", "out.enc"},
       "",
       org,
       recipients_.OrgURL(),
       "#finance-encrypt (dept or personal)",
       "out.enc",
       "out.meta",
       "",
       &recipients_.Finance()},
      {{"report.pdf", recipients_.Email(), "--key", "active", "--out=copy.bin"},
       "",
       org,
       recipients_.OrgURL(),
       "#active-encrypt (org key)",
       "copy.bin",
       "copy.bin.meta",
       recipients_.Email(),
       &recipients_.Active()},
      {{"signed.txt", recipients_.Email("carol")},
       "2\n",
       org,
       recipients_.OrgURL(),
       "#finance-encrypt (dept or personal)",
       "signed.txt.enc",
       "signed.txt.meta",
       recipients_.Email("carol"),
       &recipients_.Finance(),
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enc);
    RunResult r = run(c.args, c.input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The report is built in the order the program prints it; the menu and signature lines appear
    // just in the cases that set their flags.
    std::string want =
        "Sealwick Encrypt\n  Resolving DID: " + c.did + "\n  DID document fetched: " + c.url + "\n";
    // The prompt ends without a line feed, and the answer arrives through standard input and is
    // not echoed, so "  Using key" continues on the prompt's own line.
    if (c.menu) {
      want +=
          "  Available encryption keys:\n"
          "    [1] #active-encrypt           (org key)\n"
          "    [2] #finance-encrypt          (dept or personal)\n"
          "  Select recipient key (1-2): ";
    }
    want += "  Using key: " + c.keyLine + "\n";
    if (c.signature) want += "  Bundling signature: signed.txt.vrfy\n";
    want += "\nEncrypted: " + c.enc + "\nMetadata:  " + c.meta + "\n";
    EXPECT_EQ(lines(r.out), lines(want));

    const std::string content = c.signature ? "signed text" : "%PDF-1.7 report";
    EXPECT_EQ(open(c.enc, *c.key), content);
    const std::string meta = ReadFile(dir_ / c.meta);
    // Cuts the key ID out of the printed line, without "#" and label. For "#finance-encrypt (dept
    // or personal)" the first space is at index 16, so 15 characters are taken from index 1:
    // finance-encrypt.
    const std::string keyID = c.keyLine.substr(1, c.keyLine.find(' ') - 1);
    // The original file is the input's name even where --out chose another name for the envelope.
    // The key ID is the full fragment, so finance and active from the command line appear as
    // finance-encrypt and active-encrypt.
    EXPECT_EQ(lines(meta), lines(metaText(c.did, keyID, c.signature ? "signed.txt" : "report.pdf",
                                          c.signature, c.email, timestampOf(meta))));
  }
}

// Compares the whole verbose report. The inputs section echoes what was asked for, such as
// #finance and "(active profile)", and the later sections show what it became: #finance-encrypt
// and the profile work.
TEST_F(EncryptRunTest, VerboseReport) {
  home_.WriteConfig();
  WriteFile(dir_ / "report.pdf", "0123456789");
  const std::string email = recipients_.Email();
  // Flags after the positional arguments are read as if they came first.
  RunResult r = run({"report.pdf", email, "--key", "finance", "-v"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Read before the expected text is put together, because the report states the .meta's size and
  // repeats its timestamp.
  const std::string meta = ReadFile(dir_ / "report.pdf.meta");
  const std::string want = kBanner +
                           "[inputs]\n"
                           "  Document    : report.pdf (10 bytes)\n"
                           "  Recipient   : " +
                           email +
                           "\n"
                           "  Form        : email \xe2\x86\x92 did:web:{domain}\n"
                           "  Preselect   : #finance\n"
                           "  Profile     : (active profile)\n"
                           "  Output      : (default \xe2\x80\x94 <file>.enc)\n"
                           "  Mode        : DID-based (resolves recipient DID document)\n"
                           "\n"
                           "[sender]\n"
                           "  Profile     : work\n"
                           "  DID         : did:web:sender.example\n"
                           "  Encrypt key : #sender-encrypt\n"
                           "  Key path    : /keys/sender-x25519.pem\n"
                           "\n"
                           "[encryption]\n"
                           "  Resolving DID: " +
                           recipients_.OrgDID() +
                           "\n"
                           "  DID document fetched: " +
                           recipients_.OrgURL() +
                           "\n"
                           "  Using key: #finance-encrypt (dept or personal)\n"
                           "\n"
                           "[output]\n"
                           "  Encrypted   : report.pdf.enc (" +
                           size(dir_ / "report.pdf.enc") +
                           " bytes)\n"
                           "  Metadata    : report.pdf.meta (" +
                           std::to_string(meta.size()) +
                           " bytes)\n"
                           "\n"
                           "[.meta]\n"
                           "  Version        : 2.0\n"
                           "  Algorithm      : X25519-HKDF-AES256GCM-v1\n"
                           "  Sender         : did:web:sender.example\n"
                           "  Sender key     : #sender-encrypt\n"
                           "  Recipient      : " +
                           recipients_.OrgDID() +
                           "\n"
                           "  Recipient key  : #finance-encrypt\n"
                           "  Recipient email: " +
                           email +
                           "\n"
                           "  Timestamp      : " +
                           timestampOf(meta) +
                           "\n"
                           "  Original file  : report.pdf\n"
                           "  Has signature  : false\n"
                           "\n"
                           "[result]\n"
                           "  Source      : report.pdf\n"
                           "  Encrypted   : report.pdf.enc\n"
                           "  Metadata    : report.pdf.meta\n"
                           "\n"
                           "OK \xe2\x80\x94 decrypt with: sealwick-decrypt report.pdf.enc\n";
  // Sizes and time come from the files just written, so this also proves that the report agrees
  // with what is on disk.
  EXPECT_EQ(lines(r.out), lines(want));
  EXPECT_EQ(open("report.pdf.enc", recipients_.Finance()), "0123456789");
}

// A sender that can't be loaded does not stop the encryption. Both causes are tried, first no
// config.json at all and then a config without the named profile; each is explained in the
// [sender] section and the run ends with status 0.
TEST_F(EncryptRunTest, VerboseSenderSectionWithoutProfile) {
  WriteFile(dir_ / "a.txt", "x");
  const std::string didForm = recipients_.AliceDID();
  // These lines are the same in both runs below. They are matched right behind the blank line that
  // closes the sender section, which is what shows that the [encryption] heading is absent.
  const std::string pipeline = "  Resolving DID: " + didForm +
                               "\n  DID document fetched: " + recipients_.AliceURL() +
                               "\n  Using key: #0a1b2c3d-encrypt (personal \xe2\x80\x94 UUID)\n";
  // No config.json: the sender section says so and no [encryption] heading
  // follows; the .meta has no sender.
  RunResult r =
      run({"--verbose", "a.txt", didForm + "#0a1b2c3d", "--out", "x.enc", "--profile", "nope"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Stops at the [output] heading, since the sizes and the timestamp that follow are not needed
  // for this check.
  std::string head = kBanner +
                     "[inputs]\n"
                     "  Document    : a.txt (1 bytes)\n"
                     "  Recipient   : " +
                     didForm +
                     "#0a1b2c3d\n"
                     "  Form        : DID with key fragment\n"
                     "  Profile     : nope\n"
                     "  Output      : x.enc\n"
                     "  Mode        : DID-based (resolves recipient DID document)\n"
                     "\n"
                     "[sender]\n"
                     "  (could not load config.json at " +
                     home_.Path() +
                     "/config.json)\n"
                     "\n" +
                     pipeline + "\n[output]\n";
  EXPECT_TRUE(r.out.starts_with(head)) << r.out;
  // With an empty sender the Sender key line is dropped as well: Recipient follows Sender
  // directly.
  EXPECT_NE(r.out.find("  Sender         : \n  Recipient      : "), std::string::npos) << r.out;

  // From here a config exists, so the failure is about the profile name, and the message lists the
  // profiles that could have been chosen.
  home_.WriteConfig();
  r = run({"--verbose", "a.txt", didForm, "--profile", "nope"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  Form        : DID (key will be selected from DID document)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("[sender]\n  (could not load profile: profile 'nope' not found in "
                       "config.json. Available profiles: home, work)\n\n" +
                       pipeline),
            std::string::npos)
      << r.out;
}

// The [inputs] section is printed before anything is validated, so standard output still describes
// the request when the run fails, while the error itself goes to standard error.
TEST_F(EncryptRunTest, VerboseFailureShowsNotFound) {
  // Both the file and the recipient are bad. The report notes the missing file, but the error is
  // about the recipient, because its form is checked before the document is read.
  RunResult r = run({"-v", "missing.pdf", "alice"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("  Document    : missing.pdf (not found)\n  Recipient   : alice\n"
                       "  Form        : unknown\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("[result]"), std::string::npos);
  EXPECT_EQ(r.err,
            "Error: invalid recipient format: \"alice\"; Expected: email (alice@acme.example) or "
            "DID (did:web:acme.example)\n");

  // With no recipient there is nothing to classify, so the Form line is left out and Profile comes
  // directly after Recipient.
  r = run({"-v", "missing.pdf"});
  EXPECT_NE(r.out.find("  Recipient   : (none given)\n  Profile     : (active profile)\n"),
            std::string::npos)
      << r.out;

  // With a valid recipient the run gets past that check, and now the missing file is the error.
  r = run({"-v", "missing.pdf", recipients_.AliceDID()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: failed to read file: missing.pdf: No such file or directory\n");
  // The directory started empty, and three failed runs must leave it empty.
  EXPECT_EQ(Listing(dir_.path()).size(), 0u);
}

// Which mode runs. An explicit --tui wins over --verbose and --out: the
// screen starts (and, without a terminal, fails with status 0 and nothing
// written). --no-tui wins over --tui. On a terminal the screen is the
// default, unless --out is given or standard input is not the terminal.
TEST_F(EncryptRunTest, ModeChoice) {
  WriteFile(dir_ / "a.txt", "x");
  // Standard input and output are not a terminal here, so the screen that --tui insists on can't
  // start. The program does not fall back to plain output: standard output stays empty and no
  // envelope is written.
  RunResult r = run({"a.txt", recipients_.AliceDID(), "--tui", "--out", "ignored.enc", "-v"});
  EXPECT_EQ(r.exitCode, 1);  // the screen failed: not reported as success
  EXPECT_EQ(r.out, "");
  // The --out it does not use is said first.
  EXPECT_TRUE(r.err.starts_with(
      "Warning: the interactive screen writes the default paths; ignoring --out\n"
      "TUI error: " +
      std::string(testing::UnderWine() ? "the screen needs a console as its input\n"
                                       : "failed to set up the terminal: ")))
      << r.err;
  // Just a.txt: neither ignored.enc nor the default a.txt.enc was made.
  EXPECT_EQ(Listing(dir_.path()).size(), 1u);

  // --no-tui beats --tui, and in plain mode --out counts again.
  r = run({"a.txt", recipients_.AliceDID(), "--tui", "--no-tui", "--out", "b.enc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nEncrypted: b.enc\nMetadata:  b.meta\n")) << r.out;
  // Placed here and not at the top so that the checks above, which need no terminal, run under
  // wine as well.
  SKIP_UNDER_WINE(testing::wine::kTerminal);

  // Alice has one key, so the screen goes straight to encrypting.
  testing::TerminalRun t = testing::RunOnTerminal(kProgram, {"a.txt", recipients_.AliceDID()},
                                                  "DOCUMENT ENCRYPTED", "q", dir_.path());
  EXPECT_EQ(t.exitCode, 0) << t.shown;
  // This sequence switches a terminal to its alternate screen. Its presence or absence is how the
  // checks below tell the full screen from plain output.
  EXPECT_NE(t.shown.find("\x1b[?1049h"), std::string::npos) << t.shown;
  EXPECT_NE(t.shown.find("Encrypted: a.txt.enc"), std::string::npos) << t.shown;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a.txt.enc"));

  t = testing::RunOnTerminal(kProgram, {"a.txt", recipients_.AliceDID(), "--out", "c.enc"}, "", "",
                             dir_.path());
  // The terminal turns each line feed into carriage return and line feed, so text captured from it
  // is matched with \r\n.
  EXPECT_NE(t.shown.find("Encrypted: c.enc\r\n"), std::string::npos) << t.shown;
  EXPECT_EQ(t.shown.find("\x1b[?1049h"), std::string::npos) << t.shown;

  const std::string exe = (testing::BinDir() / kProgram).string();
  // sh -c assigns the words after the script to $0 and $1, which passes the path and the DID
  // without quoting trouble. exec puts the program in the shell's place, so the exit status is its
  // own. Only standard input is redirected; output still goes to the terminal.
  t = testing::RunOnTerminal(
      "/bin/sh", {"-c", "exec \"$0\" a.txt \"$1\" </dev/null", exe, recipients_.AliceDID()}, "", "",
      dir_.path());
  EXPECT_EQ(t.exitCode, 0) << t.shown;
  EXPECT_TRUE(t.shown.starts_with("Sealwick Encrypt\r\n")) << t.shown;
  EXPECT_NE(t.shown.find("Encrypted: a.txt.enc\r\n"), std::string::npos) << t.shown;

  // A terminal that cannot place the cursor gets plain mode, --tui or not.
  for (const char* flag : {"", "--tui"}) {
    t = testing::RunOnTerminal(
        "/bin/sh",
        {"-c", "TERM=dumb exec \"$0\" a.txt \"$1\" $2", exe, recipients_.AliceDID(), flag}, "", "",
        dir_.path());
    EXPECT_EQ(t.exitCode, 0) << t.shown;
    EXPECT_TRUE(t.shown.starts_with("Sealwick Encrypt\r\n")) << t.shown;
    EXPECT_EQ(t.shown.find("\x1b[?1049h"), std::string::npos) << t.shown;
  }
}

// Started bare on a terminal, the program holds the usage on screen until q is pressed, and the
// wait does not change status 1. The x sent ahead of the q is a key the prompt does not ask for.
TEST(EncryptTerminalTest, WaitsForKeyOnlyWhenStartedWithoutArguments) {
  SKIP_UNDER_WINE(testing::wine::kTerminal);
  testing::TerminalRun run = testing::RunOnTerminal(kProgram, {}, "Press q to quit...", "xq");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.shown.find("Usage: sealwick-encrypt"), std::string::npos);
  EXPECT_TRUE(run.shown.ends_with("\r\n  Press q to quit...\r\n")) << run.shown;

  // One argument is enough to end without waiting, even though --no-tui names no file.
  run = testing::RunOnTerminal(kProgram, {"--no-tui"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.shown.find("Usage: sealwick-encrypt"), std::string::npos);
  EXPECT_EQ(run.shown.find("Press q"), std::string::npos);
}

// Every mode fetches the recipient's document once per run, whether the key
// is chosen at the menu, preselected or the only one; direct mode fetches
// nothing (it names a recipient only to say it is ignored).
TEST_F(EncryptRunTest, OneFetchPerRun) {
  WriteFile(dir_ / "a.txt", "abc");
  WriteFile(dir_ / "k.pub", testkit::X25519PublicPEM(testkit::NewX25519KeyPair()));
  const std::string org = testkit::TLSServer::DIDPath("");
  const std::string alice = testkit::TLSServer::DIDPath(":users:alice");
  // The counts are those expected for one run. The last three rows cover a sole key in verbose
  // mode, a refused menu answer, which has cost its one fetch by then, and direct mode with none.
  const struct {
    std::vector<std::string> args;
    std::string input;
    size_t orgFetches, aliceFetches;
  } cases[] = {
      {{"a.txt", recipients_.Email()}, "2\n", 1, 0},
      {{"a.txt", recipients_.Email(), "-v"}, "1\n", 1, 0},
      {{"a.txt", recipients_.OrgDID(), "--key", "finance", "--no-tui"}, "", 1, 0},
      {{"a.txt", recipients_.AliceDID(), "--verbose"}, "", 0, 1},
      {{"a.txt", recipients_.Email()}, "9\n", 1, 0},  // no such entry: refused
      {{"a.txt", "--pub", "k.pub", recipients_.Email()}, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.input);
    // The server's counters go on from one case to the next, so each case is judged by the
    // difference between before and after.
    const size_t orgBefore = recipients_.Server().RequestCount(org);
    const size_t aliceBefore = recipients_.Server().RequestCount(alice);
    RunResult r = run(c.args, c.input);
    // 9 is past the end of the two-entry menu, the one case here that must fail.
    EXPECT_EQ(r.exitCode, c.input == "9\n" ? 1 : 0) << r.err;
    EXPECT_EQ(recipients_.Server().RequestCount(org) - orgBefore, c.orgFetches);
    EXPECT_EQ(recipients_.Server().RequestCount(alice) - aliceBefore, c.aliceFetches);
  }
}

// Direct mode encrypts the file's bytes as they are: no bundle, no sidecar, no .meta and no DID
// lookup.
TEST_F(EncryptRunTest, DirectMode) {
  const testkit::X25519KeyPair pair = testkit::NewX25519KeyPair();
  WriteFile(dir_ / "k.pub", testkit::X25519PublicPEM(pair));
  std::string big(3 << 20, '\0');
  // Three MiB of patterned bytes. i * 7 alone repeats every 256 bytes, so all blocks of 4096 would
  // be equal; adding i >> 12 makes neighbours differ: block 0 starts with 0, block 1 with 1.
  // Swapped or repeated neighbouring blocks therefore show up when the envelope is opened.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
  // An empty file is valid input, and its envelope is just the fixed part.
  const std::pair<std::string, std::string> files[] = {
      {"empty.txt", ""}, {"one.txt", "1"}, {"big.bin", big}};
  for (const auto& [name, content] : files) {
    WriteFile(dir_ / name, content);
    // A sidecar is never bundled in direct mode.
    WriteFile(dir_ / (name + ".vrfy"), "{\"a\":1}");
    // The recipient and the --key do not belong to direct mode; giving them must not make the run
    // fail or change its standard output.
    RunResult r = run({name, "--pub", "k.pub", "ignored@recipient.example", "--key", "x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // An envelope is a constant 60 bytes longer than its content: 60 for empty.txt, 61 for
    // one.txt. This holds for the multi-megabyte file too, so the overhead does not grow with
    // length.
    EXPECT_EQ(r.out,
              "Encrypted: " + name + ".enc (" + std::to_string(content.size() + 60) + " bytes)\n");
    const std::string env = ReadFile(dir_ / (name + ".enc"));
    ASSERT_EQ(env.size(), content.size() + 60);
    auto plain = testkit::OpenEnvelope(env, pair.PrivateKey);
    ASSERT_TRUE(plain);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(*plain == content);
    EXPECT_FALSE(std::filesystem::exists(dir_ / (name + ".meta")));
  }

  // In verbose direct mode the report has an [inputs] section and the usual single result line,
  // with no sender, encryption or metadata sections. The envelope is 1 + 60 = 61 bytes.
  RunResult r = run({"-v", "one.txt", "--pub=k.pub", "--out", "sub.enc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(lines(r.out), lines(kBanner +
                                "[inputs]\n"
                                "  Document    : one.txt (1 bytes)\n"
                                "  Public key  : k.pub (" +
                                size(dir_ / "k.pub") +
                                " bytes)\n"
                                "  Output      : sub.enc\n"
                                "  Mode        : direct PEM (no DID resolution, no .meta)\n"
                                "\n"
                                "Encrypted: sub.enc (61 bytes)\n"));
  r = run({"--pub", "k.pub", "-v", "one.txt"});
  EXPECT_NE(r.out.find("  Output      : (default \xe2\x80\x94 <file>.enc)\n"), std::string::npos);

  // --out naming the input replaces it with its own envelope.
  r = run({"big.bin", "--pub", "k.pub", "--out", "big.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto plain = testkit::OpenEnvelope(ReadFile(dir_ / "big.bin"), pair.PrivateKey);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(*plain == big);
}

// One refused command line with its expected error. The texts hold placeholders because the rows
// are built without a fixture, before there is a server whose address could be written in. The two
// last members have defaults, so most rows can leave them out.
struct BadCase {
  std::string name;
  std::vector<std::string> args;  // placeholders as for Recipients::Fill
  std::string input;              // standard input
  std::string err;                // standard error, placeholders filled
  // Left empty, nothing is served for {broken}, and a fetch of it answers 404, which the NotFound
  // row relies on.
  std::string document = {};      // served for {broken} when not empty
  // For messages that end in the system's own wording, which is not the same everywhere. A row
  // that sets it must also spell out document, since the members are filled in order.
  bool prefix = false;            // err is only the start
};

class EncryptBadInputTest : public EncryptRunTest, public ::testing::WithParamInterface<BadCase> {};

// Sets up the same directory for each row, runs the command and demands status 1, the expected
// error and an unchanged directory.
TEST_P(EncryptBadInputTest, RefusedAndNothingWritten) {
  const BadCase& c = GetParam();
  auto fill = [&](const std::string& s) { return recipients_.Fill(s); };
  // Has to happen before the run, as the program fetches the document during it.
  if (!c.document.empty()) recipients_.Server().Serve("/users/broken/did.json", fill(c.document));
  home_.WriteConfig();
  WriteFile(dir_ / "report.pdf", "report");
  // Sits at the default output path, so a refusal that came after the output had been opened for
  // writing would be noticed.
  WriteFile(dir_ / "report.pdf.enc", "earlier envelope");
  // Used as an input and as an output path, both of which must be refused.
  std::filesystem::create_directory(dir_ / "folder");
  WriteFile(dir_ / "x.pub", testkit::X25519PublicPEM(testkit::NewX25519KeyPair()));
  // The Ed25519 key is well-formed but of the wrong kind, and priv.pem is the right kind but a
  // private key: each has its own message.
  WriteFile(dir_ / "ed.pem",
            testkit::PublicKeyPEM(testkit::PrivateKeyPEM(testkit::KeyKind::Ed25519)));
  WriteFile(dir_ / "priv.pem", testkit::X25519PrivatePEM(testkit::NewX25519KeyPair()));
  // Taken after the last file is prepared and before the run, so a difference can only come from
  // the program.
  const auto before = Listing(dir_.path());
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(fill(a));
  RunResult r = run(args, c.input);
  EXPECT_EQ(r.exitCode, 1);
  if (c.prefix) {
    // The prefix is filled in like a full message; only the tail is left open.
    EXPECT_TRUE(r.err.starts_with(fill(c.err))) << r.err;
  } else {
    EXPECT_EQ(r.err, fill(c.err));
  }
  EXPECT_EQ(Listing(dir_.path()), before);
}

const std::string kExpected =
    "; Expected: email (alice@acme.example) or DID (did:web:acme.example)\n";
// A document with one key, so no menu gets in the way of a test of the key itself. KEY is replaced
// by withKey(), the {broken} marks later by Fill().
const std::string kOneKey =
    R"({"id":"{broken}","verificationMethod":[{"id":"{broken}#k","publicKeyMultibase":"KEY"}],"keyAgreement":["{broken}#k"]})";

// The line after a key that could not be chosen.
const std::string kKeyHint =
    "Keys in the document: #active-encrypt, #finance-encrypt (--key <fragment> chooses one "
    "without the menu)\n";

// Works on a copy and replaces the first "KEY". The search is case-sensitive, so
// publicKeyMultibase and keyAgreement are not hit. The key may itself be a placeholder such as
// {zero}, since Fill() runs afterwards.
std::string withKey(const std::string& key) {
  std::string s = kOneKey;
  s.replace(s.find("KEY"), 3, key);
  return s;
}

// The name of each row becomes part of the test's name, so it must be unique and made of letters
// and digits. The menu rows use {org}, whose two keys bring up the menu: 0 and 3 lie just outside
// 1-2, and an end of input counts as a bad answer, not as a default. Wording differs by mode: DID
// runs say "failed to read file", direct runs "Error reading file".
INSTANTIATE_TEST_SUITE_P(
    All, EncryptBadInputTest,
    ::testing::Values(
        BadCase{
            "NoRecipient", {"report.pdf"}, "", "Error: invalid recipient format: \"\"" + kExpected},
        BadCase{"Word",
                {"report.pdf", "alice"},
                "",
                "Error: invalid recipient format: \"alice\"" + kExpected},
        BadCase{
            "NoDomain", {"report.pdf", "alice@"}, "", "Error: invalid email address: \"alice@\"\n"},
        BadCase{"BadHost",
                {"report.pdf", "did:web:a?b"},
                "",
                "Error: invalid did:web host in \"did:web:a?b\"\n"},
        BadCase{
            "NotFound",
            {"report.pdf", "{broken}"},
            "",
            "Error: failed to fetch DID document for {broken}: HTTP 404 fetching {brokenurl}\n"},
        BadCase{"Unreachable",
                {"report.pdf", "bob@127.0.0.1%3A1"},
                "",
                "Error: failed to fetch DID document for did:web:127.0.0.1%3A1: HTTP request "
                "failed: ",
                "",
                true},
        BadCase{"NoKeyAgreement",
                {"report.pdf", "{broken}"},
                "",
                "Error: no encryption keys found in DID document for {broken}\n",
                R"({"id":"{broken}"})"},
        BadCase{"LowOrderKey",
                {"report.pdf", "{broken}"},
                "",
                "Error: ECDH key exchange failed: all-zero shared secret (the recipient key is a "
                "low-order point)\n",
                withKey("{zero}")},
        BadCase{"LongKey",
                {"report.pdf", "{broken}"},
                "",
                "Error: failed to decode recipient public key: decoded key is 33 bytes; expected "
                "32\n",
                withKey("{long}")},
        BadCase{"MissingInput",
                {"nothing.pdf", "{alice}"},
                "",
                "Error: failed to read file: nothing.pdf: No such file or directory\n"},
        BadCase{"DirectoryInput",
                {"folder", "{alice}"},
                "",
                "Error: failed to read file: folder: Is a directory\n"},
        BadCase{"MenuZero",
                {"report.pdf", "{org}"},
                "0\n",
                "Error: invalid key selection\n" + kKeyHint},
        BadCase{"MenuPastEnd",
                {"report.pdf", "{org}"},
                "3\n",
                "Error: invalid key selection\n" + kKeyHint},
        BadCase{"MenuLetter",
                {"report.pdf", "{org}"},
                "b\n",
                "Error: invalid key selection\n" + kKeyHint},
        BadCase{"MenuEndOfInput",
                {"report.pdf", "{org}"},
                "",
                "Error: invalid key selection\n" + kKeyHint},
        BadCase{"UnknownKey",
                {"report.pdf", "{org}", "--key", "hr"},
                "",
                "Error: key 'hr' not found in DID document\n" + kKeyHint},
        // The fragment's key, not found: the same hint, also in verbose mode.
        BadCase{"UnknownFragmentVerbose",
                {"report.pdf", "{org}#hr", "-v"},
                "",
                "Error: key 'hr-encrypt' not found in DID document\n" + kKeyHint},
        BadCase{"Ed25519KeyForPub",
                {"report.pdf", "--pub", "ed.pem"},
                "",
                "Error loading public key: key in ed.pem is not X25519 (got Ed25519)\n"},
        BadCase{"PrivateKeyForPub",
                {"report.pdf", "--pub", "priv.pem"},
                "",
                "Error loading public key: expected PUBLIC KEY block, got \"PRIVATE KEY\" in "
                "priv.pem\n"},
        BadCase{"MissingPub",
                {"report.pdf", "--pub", "none.pem"},
                "",
                "Error loading public key: failed to read PEM file: none.pem: No such file or "
                "directory\n"},
        BadCase{"DirectMissingInput",
                {"nothing.pdf", "--pub", "x.pub"},
                "",
                "Error reading file: nothing.pdf: No such file or directory\n"},
        BadCase{"DirectDirectoryInput",
                {"folder", "--pub", "x.pub"},
                "",
                "Error reading file: folder: Is a directory\n"},
        BadCase{"DirectOutputIsADirectory",
                {"report.pdf", "--pub", "x.pub", "--out", "folder"},
                "",
                "Error writing output: folder: Is a directory\n"}),
    [](const auto& info) { return info.param.name; });

// Permissions bind only an unprivileged user: a read-only output directory,
// an unreadable input, and an unreadable sidecar (which is skipped).
TEST_F(EncryptRunTest, PermissionsAsUnprivilegedUser) {
  SKIP_UNDER_WINE(testing::wine::kOtherUser);
  // The program must reach the test's files and trust the test's authority.
  const std::filesystem::path ca = dir_ / "ca.pem";
  // The program runs as another user, who might not be able to read the authority's file where it
  // is; the copy is made readable below and named through SSL_CERT_FILE.
  std::filesystem::copy_file(testkit::TLSServer::CAFile(), ca);
  std::filesystem::create_directory(dir_ / "ro");
  WriteFile(dir_ / "ro" / "in.txt", "input");
  WriteFile(dir_ / "ro" / "in.txt.enc", "earlier");
  WriteFile(dir_ / "x.pub", testkit::X25519PublicPEM(recipients_.Alice().Pair));
  WriteFile(dir_ / "secret.txt", "secret");
  WriteFile(dir_ / "open.txt", "open");
  WriteFile(dir_ / "open.txt.vrfy", "{\"a\":1}");
  // No permission bits for anyone where access must fail, so the test holds
  // for a non-root user too; root runs the program as "nobody".
  using std::filesystem::perms;
  // The working directory must be open to the other user, because the last run writes its envelope
  // there. Only the items changed below are closed.
  std::filesystem::permissions(dir_.path(), perms::all);
  // Read and search but no write: in.txt can be opened, but no file can be created in or moved
  // into this directory.
  std::filesystem::permissions(dir_ / "ro", perms::owner_read | perms::owner_exec |
                                                perms::group_read | perms::group_exec |
                                                perms::others_read | perms::others_exec);
  for (const char* f : {"ro/in.txt", "ro/in.txt.enc", "x.pub", "open.txt", "ca.pem"}) {
    std::filesystem::permissions(
        dir_ / f, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  }
  // With no bits set, even the files' owner is refused, unless it is root.
  std::filesystem::permissions(dir_ / "secret.txt", perms::none);
  std::filesystem::permissions(dir_ / "open.txt.vrfy", perms::none);
  RunOptions options;
  options.Workdir = dir_.path();
  options.Unprivileged = true;
  options.Env = {{"SSL_CERT_FILE", ca.string()}};
  auto runAs = [&](const std::vector<std::string>& args) {
    return RunProgramWith(kProgram, args, options);
  };
  // Taken after the permissions are set, so that the comparison covers just what the runs do.
  const auto before = Listing(dir_ / "ro");
  RunResult r = runAs({"ro/in.txt", recipients_.AliceDID()});
  // Dropping privileges may be impossible where the tests run. That is learned from the first
  // run's status, and the test is then skipped, not failed.
  if (r.exitCode == testing::kCannotDropPrivileges) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(r.exitCode, 1);
  // Both modes fail on the same file and differ only in how they word it.
  EXPECT_EQ(r.err, "Error: failed to write .enc file: ro/in.txt.enc: Permission denied\n");
  r = runAs({"ro/in.txt", "--pub", "x.pub"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error writing output: ro/in.txt.enc: Permission denied\n");
  EXPECT_EQ(Listing(dir_ / "ro"), before);

  r = runAs({"secret.txt", recipients_.AliceDID(), "--out", "secret.enc"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: failed to read file: secret.txt: Permission denied\n");
  r = runAs({"secret.txt", "--pub", "x.pub", "--out", "secret.enc"});
  EXPECT_EQ(r.err, "Error reading file: secret.txt: Permission denied\n");
  // Checked after both runs, as both named this output: an input that can't be read must not leave
  // even an empty envelope.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "secret.enc"));

  // The document is readable but its sidecar is not. The encryption goes on, and the loss is said
  // on standard error and recorded as hasSignature false.
  r = runAs({"open.txt", recipients_.AliceDID()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The configuration home is the test's, which "nobody" can't read.
  EXPECT_TRUE(r.err.ends_with("Warning: signature open.txt.vrfy not bundled: Permission denied\n"))
      << r.err;
  EXPECT_TRUE(r.err.starts_with("Warning: no sender in the .meta: ")) << r.err;
  EXPECT_EQ(r.out.find("Bundling signature"), std::string::npos);
  EXPECT_NE(ReadFile(dir_ / "open.txt.meta").find("\"hasSignature\": false"), std::string::npos);
}

// A sidecar that is there but can't be bundled is named on standard error,
// never left out unnoticed: a FIFO is not waited for, a file over the limit
// is not read, and standard output is as without a sidecar.
TEST_F(EncryptRunTest, UnusableSidecarIsNamed) {
  home_.WriteConfig();
  for (const char* name : {"fifo.txt", "big.txt", "folder.txt", "json.txt"}) {
    WriteFile(dir_ / name, "content");
  }
  // Nobody opens the other end, so an ordinary blocking open for reading would hang the test here.
  ASSERT_EQ(mkfifo((dir_ / "fifo.txt.vrfy").c_str(), 0600), 0);
  // Two bytes over the limit: 2 + 16777216 = 16777218. Padded with spaces it is still valid JSON,
  // so size is the only ground for turning it down.
  WriteFile(dir_ / "big.txt.vrfy", "{}" + std::string(16 << 20, ' '));
  std::filesystem::create_directory(dir_ / "folder.txt.vrfy");
  // Well-formed JSON, but an array where an object is needed.
  WriteFile(dir_ / "json.txt.vrfy", "[\"not an object\"]");
  // Keep the FIFO row first: under wine it is removed by position.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"fifo.txt", "Warning: signature fifo.txt.vrfy not bundled: not a regular file\n"},
      {"big.txt", "Warning: signature big.txt.vrfy not bundled: file is larger than 16 MiB\n"},
      {"folder.txt", "Warning: signature folder.txt.vrfy not bundled: Is a directory\n"},
      {"json.txt", "Warning: signature json.txt.vrfy not bundled: not a signed document\n"},
  };
  // A FIFO is no file to Windows; wine shows it as something else.
  if (testing::UnderWine()) cases.erase(cases.begin());
  for (const auto& [name, warning] : cases) {
    SCOPED_TRACE(name);
    RunResult r = run({name, recipients_.AliceDID()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Exactly one warning, and the run still succeeds.
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(r.out, "Sealwick Encrypt\n  Resolving DID: " + recipients_.AliceDID() +
                         "\n  DID document fetched: " + recipients_.AliceURL() +
                         "\n  Using key: #0a1b2c3d-encrypt (personal \xe2\x80\x94 UUID)\n"
                         "\nEncrypted: " +
                         std::string(name) + ".enc\nMetadata:  " + std::string(name) + ".meta\n");
    EXPECT_NE(ReadFile(dir_ / (std::string(name) + ".meta")).find("\"hasSignature\": false"),
              std::string::npos);
  }
}

// A full disk (the file-size limit standing in for it) or a kill in the
// middle of writing leaves the earlier envelope and no temporary file.
TEST_F(EncryptRunTest, FullDiskOrKillLeavesEarlierOutputs) {
  // Four times the size limit set below, so writing is certain to break off partway through the
  // envelope.
  std::string content(4 << 20, 'z');
  WriteFile(dir_ / "big.bin", content);
  WriteFile(dir_ / "big.bin.enc", "earlier envelope");
  WriteFile(dir_ / "big.bin.meta", "earlier meta");
  WriteFile(dir_ / "x.pub", testkit::X25519PublicPEM(recipients_.Alice().Pair));
  const auto before = Listing(dir_.path());
  const std::vector<std::vector<std::string>> modes = {{"big.bin", recipients_.AliceDID()},
                                                       {"big.bin", "--pub", "x.pub"}};
  // Two modes and two ways to fail make four runs over the same files. They can share one listing
  // because none of them may change anything.
  for (bool killed : {true, false}) {
    for (size_t m = 0; m < modes.size(); ++m) {
      SCOPED_TRACE(std::string(killed ? "killed" : "full disk") + (m == 0 ? " DID" : " direct"));
      RunOptions options;
      options.Workdir = dir_.path();
      options.FileSizeLimit = 1 << 20;
      // Passing the limit raises SIGXFSZ, which by default kills the process. If the signal is
      // ignored, the write fails with EFBIG instead, and the program has to report the error and
      // clean up itself.
      options.IgnoreFileSizeSignal = !killed;
      RunResult r = RunProgramWith(kProgram, modes[m], options);
      if (killed) {
        // The usual shell form for death by a signal: 128 plus its number.
        EXPECT_EQ(r.exitCode, 128 + SIGXFSZ) << r.err;
      } else {
        EXPECT_EQ(r.exitCode, 1);
        // Wine has no Windows error for EFBIG (Windows has no such limit).
        const std::string reason = testing::UnderWine() ? "Input/output error" : "File too large";
        EXPECT_EQ(r.err, m == 0 ? "Error: failed to write .enc file: big.bin.enc: " + reason + "\n"
                                : "Error writing output: big.bin.enc: " + reason + "\n");
      }
      // The envelope and the .meta from before must both survive, and no partial file may be left
      // beside them, even after the kill, when the program had no chance to tidy up.
      EXPECT_EQ(Listing(dir_.path()), before);
    }
  }
}

// Refused before a byte is written: the plaintext would pass what one GCM
// nonce can cover. Sparse files cost no disk space.
TEST_F(EncryptRunTest, TooLargeForOneEnvelope) {
  WriteFile(dir_ / "x.pub", testkit::X25519PublicPEM(testkit::NewX25519KeyPair()));
  WriteFile(dir_ / "huge.bin", "");
  // One byte more than fits: 2^36 - 31 = 68719476705, against a limit of 2^36 - 32 = 68719476704.
  // off_t{1} makes the shift happen in the wider type; an int would overflow.
  ASSERT_EQ(truncate((dir_ / "huge.bin").c_str(), (off_t{1} << 36) - 31), 0);
  // Names are enough here, and the huge file need not be read to compare them.
  const auto before = test::Names(dir_.path());
  RunResult r = run({"huge.bin", "--pub", "x.pub"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: file too large to encrypt: 68719476705 bytes; one envelope holds at most "
            "68719476704\n");
  // In DID mode the bundle is what gets encrypted, so the limit applies to its size, and the
  // message names the bundle.
  r = run({"huge.bin", recipients_.AliceDID()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("Error: file too large to encrypt: its bundle would be ")) << r.err;
  EXPECT_EQ(test::Names(dir_.path()), before);
}

}  // namespace
}  // namespace sealwick::encryptor

namespace sealwick::encryptor {
namespace {

// A large file encrypted with standard error on a terminal: the progress
// line is drawn there and erased before the result lines; standard output
// and the envelope are what they are without it.
TEST_F(EncryptRunTest, ProgressOnATerminalOnly) {
  home_.WriteConfig();
  std::string big(12 << 20, 'x');
  // Marks the start of each 4096-byte block with the block number modulo 256, so that neighbouring
  // blocks differ in a file otherwise made of one letter.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
  WriteFile(dir_ / "big.bin", big);
  const std::string exe = (testing::BinDir() / kProgram).string();
  // Standard output goes to a file, so what the terminal shows is standard error alone, and the
  // progress line can be checked from its first to its last character.
  const testing::TerminalRun t =
      testing::RunOnTerminal("/bin/sh",
                             {"-c", "exec \"$0\" big.bin \"$1\" --no-tui --out t.enc >stdout.txt",
                              exe, recipients_.AliceDID()},
                             "", "", dir_.path());
  ASSERT_EQ(t.exitCode, 0) << t.shown;
  EXPECT_TRUE(t.shown.starts_with("\rEncrypting: ")) << t.shown;
  EXPECT_NE(t.shown.find(" of 12.0 MiB ("), std::string::npos) << t.shown;
  // A carriage return and "erase to end of line" come last, which leaves the terminal line blank.
  EXPECT_TRUE(t.shown.ends_with("\r\x1b[K")) << t.shown;
  EXPECT_EQ(open("t.enc", recipients_.Alice()), big);

  // The same output name as before, so the two reports can be compared word for word. Standard
  // error is not a terminal this time, and it must stay empty.
  RunResult r = run({"big.bin", recipients_.AliceDID(), "--out", "t.enc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir_ / "stdout.txt"), r.out);
}

// Recipients whose documents publish their X25519 key as a W3C Multikey
// ("z6LS...") or as an OKP JWK get envelopes that open with their key.
TEST_F(EncryptRunTest, StandardKeyForms) {
  WriteFile(dir_ / "a.txt", "for a standard document");
  // The third member, the published text of the key, stays empty here; the copy below gets it.
  // This original is used only for its fragment and its private key when the envelope is opened.
  const DocKey multikey = {"mk-encrypt", testkit::NewX25519KeyPair(), ""};
  DocKey published = multikey;
  published.Multibase =
      encoding::MultikeyEncode(multikey.Pair.PublicKey, encoding::KeyType::X25519);
  // Makes sure the document really carries the form this test is about before the program is run
  // on it.
  ASSERT_TRUE(published.Multibase.starts_with("z6LS"));
  const std::string mkDID = recipients_.Server().DID(":users:mk");
  recipients_.Publish(":users:mk", {published});

  const DocKey jwk = {"jwk-encrypt", testkit::NewX25519KeyPair(), ""};
  const std::string jwkDID = recipients_.Server().DID(":users:jwk");
  // Written out by hand to carry a publicKeyJwk. The method has its full id, but keyAgreement
  // refers to it by "#jwk-encrypt" alone, so the program must resolve the relative reference to
  // find the key.
  recipients_.Server().ServeDID(
      ":users:jwk",
      "{\"id\":\"" + jwkDID + "\",\"verificationMethod\":[{\"id\":\"" + jwkDID +
          "#jwk-encrypt\",\"type\":\"JsonWebKey2020\",\"publicKeyJwk\":{\"kty\":\"OKP\","
          "\"crv\":\"X25519\",\"x\":\"" +
          encoding::Base64URLEncode(jwk.Pair.PublicKey) +
          "\"}}],\"keyAgreement\":[\"#jwk-encrypt\"]}");

  // Each document has a single key, so no menu appears. The pairs hold pointers, and both keys
  // outlive the loop.
  for (const auto& [did, key] : {std::pair{mkDID, &multikey}, std::pair{jwkDID, &jwk}}) {
    SCOPED_TRACE(did);
    RunResult r = run({"a.txt", did, "--no-tui", "--out", key->Fragment + ".enc"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  Using key: #" + key->Fragment + " (dept or personal)\n"),
              std::string::npos)
        << r.out;
    // Opening with the matching private key proves that the public key was decoded correctly,
    // which the printed fragment alone would not.
    EXPECT_EQ(open(key->Fragment + ".enc", *key), "for a standard document");
  }
}

}  // namespace
}  // namespace sealwick::encryptor
