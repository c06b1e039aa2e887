// SPDX-License-Identifier: Apache-2.0
// The pipeline in-process against recipients served over loopback HTTPS:
// the streamed .enc against the in-memory envelope of the in-memory bundle,
// what the opener reads back, the .meta, the progress lines, every refusal,
// and that failures leave the directory as it was.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "encoding/base64.h"
#include "encryptor/bundle.h"
#include "encryptor/encrypt.h"
#include "recipients_fixture.h"
#include "sealwick-encrypt/menu.h"
#include "sealwick-encrypt/modes.h"
#include "text/rfc3339.h"

namespace sealwick::encryptor {
namespace {

using test::DocKey;
using test::Listing;
using testkit::ReadFile;
using testkit::WriteFile;

// Fills n bytes from a 32-bit linear congruential generator that wraps modulo 2^32 and gives up
// its top byte at each step. The seed is n + 3, so the same size always gives the same content and
// a failing size can be reproduced. For n = 1, x goes from 4 to 1020562323, whose top byte is 60,
// the character '<'. For n = 0 the string is empty.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = static_cast<uint32_t>(n) + 3;
  for (auto& c : s) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  return s;
}

// Views the string's memory without copying it, so the string must outlive the span. The callers
// here pass named strings or dereferenced results that are still alive when the call ends.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

const std::string kSidecar =
    "// Sealwick signature\n"
    "{\n"
    "  \"version\": \"2.0\",\n"
    "  \"type\": \"VerifiableDocumentSignature\",\n"
    "  \"did\": \"did:web:signer.example\",\n"
    "  \"payload\": {\"fileSize\": 3, \"fileName\": \"R&D.txt\"},\n"
    "  \"proof\": {\"type\": \"Ed25519Signature2020\"}\n"
    "}\n";

// Base of the suites below. GoogleTest builds a new fixture for each test and each parameter, so
// the recipients, the home directory and the work directory are not shared between tests. Within
// one test, repeated runs do share them and meet the outputs of earlier runs.
class PipelineTest : public ::testing::Test {
 protected:
  // The outcome of one run together with the console text it produced. The text is kept on failure
  // too, so a test can tell how far a refused run got.
  struct Run {
    errors::Result<Outputs> result;
    std::string progress;
  };

  // Runs the pipeline once with the console front end's line formatter and key menu, and collects
  // what they print. The answer is what the user would type at the menu; an empty one means end of
  // input. The order of parameters differs from that of Encrypt: here the profile follows the
  // fixed ephemeral key, there it follows the output path.
  Run encrypt(const std::string& input, const std::string& recipient, const std::string& key = "",
              const std::string& out = "", const std::string& answer = "",
              const crypto::FixedEphemeral* fixed = nullptr, const std::string& profile = "",
              std::function<void()> betweenCommits = {}) {
    std::ostringstream progress;
    std::istringstream menu(answer);
    Options options;
    // Events and the menu write to the same stream, so the text keeps the order a user would see.
    // Both hold references to local streams, which is sound because they are used only while
    // Encrypt runs in this scope.
    options.OnEvent = [&progress](const Event& e) {
      progress << encryptcmd::ConsoleLine(e) << std::flush;
    };
    options.Menu = encryptcmd::ConsoleKeyMenu(menu, progress);
    options.Fixed = fixed;
    options.BetweenCommits = std::move(betweenCommits);
    // The clock is copied for each run, so a test that replaces now_ must do so before it calls
    // encrypt.
    options.Now = now_;
    options.Home = home_.Path();
    options.Roots = testkit::TLSServer::Roots();
    // The result is taken first and the text read afterwards, so the text holds what was printed
    // up to the end of the run.
    auto result = Encrypt(input, recipient, key, out, profile, options);
    return Run{std::move(result), progress.str()};
  }

  // The bundle inside an .enc, opened with a recipient's private key.
  testkit::OpenedBundle open(const std::string& encPath, const DocKey& key) {
    // Failures are recorded with EXPECT because the ASSERT macros return without a value and
    // cannot be used in a function that returns one. The caller then gets an empty bundle, with
    // the reason already reported.
    std::string why;
    auto plain = testkit::OpenEnvelope(ReadFile(encPath), key.Pair.PrivateKey, &why);
    EXPECT_TRUE(plain) << why;
    if (!plain) return {};
    auto bundle = testkit::OpenBundle(*plain, &why);
    EXPECT_TRUE(bundle) << why;
    return bundle ? *bundle : testkit::OpenedBundle{};
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  test::Recipients recipients_;
  test::SenderHome home_;
  testkit::TempDir dir_;
  // The real clock, unless a test puts a fixed one here before its run.
  std::function<text::Instant()> now_ = text::Now;
};

// The streamed file is exactly what sealing the whole bundle in memory gives
// with the same ephemeral key and nonce, for sizes around the Base64 quantum,
// the 4 KiB page and the 768 KiB read chunk.
TEST_F(PipelineTest, StreamedEnvelopeMatchesInMemoryEnvelope) {
  // Sealing twice gives the same bytes only if the ephemeral key and the nonce are the same both
  // times. The key bytes run from 0x40 to 0x5f and the nonce bytes from 0xa0 to 0xab, and the same
  // object goes to both sides of the comparison.
  crypto::FixedEphemeral fixed;
  for (size_t i = 0; i < 32; ++i) fixed.PrivateKey[i] = static_cast<uint8_t>(0x40 + i);
  for (size_t i = 0; i < 12; ++i) fixed.Nonce[i] = static_cast<uint8_t>(0xa0 + i);
  // 786432 bytes, a multiple of 3, so a full chunk becomes exactly 1048576 Base64 characters with
  // no padding in the middle of the stream.
  const size_t chunk = 768 << 10;
  // Sizes 1, 2 and 3 end in two, one and no padding characters. One byte either side of the chunk
  // size shows a wrong carry between reads. The last size, 5242882, is six full chunks and a rest
  // of 524290 bytes, which leaves one byte over a multiple of 3.
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4095}, size_t{4096},
                   size_t{4097}, chunk - 1, chunk, chunk + 1, size_t{5 << 20} + 2}) {
    for (bool withSidecar : {false, true}) {
      SCOPED_TRACE("size " + std::to_string(n) + (withSidecar ? " with sidecar" : ""));
      // The space and the ampersand in the name also pass through the bundle's file name member,
      // so its escaping is compared as well.
      const std::string input = path("data R&D.bin");
      const std::string content = pattern(n);
      WriteFile(input, content);
      std::optional<json::Value> sig;
      if (withSidecar) {
        WriteFile(input + ".vrfy", kSidecar);
        sig = parseVrfyJSON(kSidecar);
      } else {
        // The directory is reused across the loop, so the sidecar left by the previous size has to
        // go or this run would bundle it. On the first pass there is none, and remove then returns
        // false without an error.
        std::filesystem::remove(input + ".vrfy");
      }
      // From the second pass on, the .enc of the pass before is already there, so these runs
      // replace an existing output as well.
      Run run = encrypt(input, recipients_.AliceDID(), "", "", "", &fixed);
      ASSERT_TRUE(run.result) << errors::Text(run.result.error());

      // The expected side is built in one piece: the whole content as Base64 in memory, then the
      // bundle, then one call to seal it. None of it goes through the streaming path under test.
      auto bundle =
          EncodeBundle(Bundle{{"data R&D.bin", encoding::Base64Encode(bytes(content))}, sig});
      ASSERT_TRUE(bundle);
      auto want = crypto::Encrypt(bytes(*bundle), recipients_.Alice().Pair.PublicKey, &fixed);
      ASSERT_TRUE(want);
      const std::string got = ReadFile(input + ".enc");
      // The sizes are compared first because a mismatch there is short to print. The contents are
      // compared as a plain boolean, since EXPECT_EQ would print megabytes of binary data on
      // failure.
      ASSERT_EQ(got.size(), want->size());
      EXPECT_TRUE(got == std::string(want->begin(), want->end()));

      // Two equal envelopes could still share one mistake, so the file is also opened with the
      // recipient's private key and its parts compared with the input.
      testkit::OpenedBundle opened = open(input + ".enc", recipients_.Alice());
      EXPECT_TRUE(opened.Content == content);
      EXPECT_EQ(opened.Filename, "data R&D.bin");
      EXPECT_EQ(opened.Signature.has_value(), withSidecar);
    }
  }
}

// One sidecar and what should become of it. When a sidecar is bundled, signature holds the exact
// expected text and warning is empty; when it is present but rejected, it is the other way round.
struct SidecarCase {
  std::string name;
  // An empty string is not the same as nullopt: it writes a sidecar of zero bytes, which is
  // present, fails to parse and earns a warning.
  std::optional<std::string> sidecar;  // nullopt: none
  bool bundled;                        // "Bundling signature" and hasSignature
  std::string signature;               // the bundle's signature member, "" when absent
  std::string warning;  // why it was not bundled, after "signature <path> not bundled: "
};

class SidecarTest : public PipelineTest, public ::testing::WithParamInterface<SidecarCase> {};

// Checks one sidecar in four places that have to agree: the progress line, the warnings,
// hasSignature in the .meta, and the signature member inside the opened bundle. A sidecar that
// cannot be used does not fail the run; the file is encrypted without it.
TEST_P(SidecarTest, BundlesWhatParses) {
  const SidecarCase& c = GetParam();
  const std::string input = path("report.pdf");
  WriteFile(input, "abc");
  if (c.sidecar) WriteFile(input + ".vrfy", *c.sidecar);
  Run run = encrypt(input, recipients_.AliceDID());
  ASSERT_TRUE(run.result) << errors::Text(run.result.error());
  const std::string bundling = "  Bundling signature: " + input + ".vrfy\n";
  // The comparison works both ways: the line must be there when the sidecar is bundled and must be
  // missing when it is not.
  EXPECT_EQ(run.progress.find(bundling) != std::string::npos, c.bundled) << run.progress;
  // A sidecar that is there but not bundled is always named.
  if (c.warning.empty()) {
    EXPECT_TRUE(run.result->Warnings.empty());
  } else {
    ASSERT_EQ(run.result->Warnings.size(), 1u);
    EXPECT_EQ(run.result->Warnings[0], "signature " + input + ".vrfy not bundled: " + c.warning);
  }
  auto meta = json::Decode<Meta>(ReadFile(path("report.pdf.meta")));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->HasSignature, c.bundled);
  testkit::OpenedBundle opened = open(input + ".enc", recipients_.Alice());
  EXPECT_EQ(opened.Content, "abc");
  if (c.signature.empty()) {
    EXPECT_FALSE(opened.Signature);
  } else {
    ASSERT_TRUE(opened.Signature);
    // This compares parsed values, so it does not notice the order of members or the way
    // characters are escaped. The text search below covers those.
    EXPECT_EQ(*opened.Signature, nlohmann::json::parse(c.signature));
    // Members sorted in the bundle's own text.
    auto plain =
        testkit::OpenEnvelope(ReadFile(input + ".enc"), recipients_.Alice().Pair.PrivateKey);
    // The leading comma and the closing brace are part of the search, so the signature has to come
    // after another member and be the last one in its object, written byte for byte as expected.
    EXPECT_NE(plain->find(",\"signature\":" + c.signature + "}"), std::string::npos) << *plain;
  }
}

// The error texts include the JSON parser's own wording and columns, so a change of parser or of
// its messages shows up here. In TrailingData the first object ends at column 25, a space follows,
// and the second brace is at column 27. In LargeIntegers 9007199254740993 is 2^53 + 1, which a
// double would turn into 9007199254740992. TooDeep nests 600 arrays against a limit of 512. None
// has no warning, because a missing sidecar is normal.
INSTANTIATE_TEST_SUITE_P(
    All, SidecarTest,
    ::testing::Values(
        SidecarCase{"None", std::nullopt, false, "", ""},
        SidecarCase{
            "CommentsFirst", kSidecar, true,
            R"({"did":"did:web:signer.example","payload":{"fileName":"R\u0026D.txt","fileSize":3},"proof":{"type":"Ed25519Signature2020"},"type":"VerifiableDocumentSignature","version":"2.0"})",
            ""},
        // Integers beyond 2^53 are carried exactly, not rounded to a double;
        // fractions keep the double form they always had.
        SidecarCase{
            "LargeIntegers",
            R"({"payload":{"fileSize":9007199254740993,"n":-9223372036854775807,"u":18446744073709551615,"f":1.50,"e":1e2},"proof":{}})",
            true,
            R"({"payload":{"e":100,"f":1.5,"fileSize":9007199254740993,"n":-9223372036854775807,"u":18446744073709551615},"proof":{}})",
            ""},
        // The verifier reads members without regard to letter case, and so
        // does the check; a null member is as good as none.
        SidecarCase{"MembersInAnyCase", R"({"Payload":{},"PROOF":{}})", true,
                    R"({"PROOF":{},"Payload":{}})", ""},
        SidecarCase{"NullProof", R"({"payload":{},"proof":null})", false, "",
                    "not a signed document"},
        SidecarCase{"EmptyObject", "{}", false, "", "not a signed document"},
        SidecarCase{"NoProof", R"({"payload":{"fileSize":3}})", false, "", "not a signed document"},
        SidecarCase{"PayloadNotAnObject", R"({"payload":"x","proof":{}})", false, "",
                    "not a signed document"},
        SidecarCase{"Array", "[]", false, "", "not a signed document"},
        SidecarCase{"NotJSON", "not json", false, "",
                    "not JSON: parse error at line 1, column 2: syntax error while parsing value - "
                    "invalid literal; last read: 'no'"},
        SidecarCase{"TrailingData", R"({"payload":{},"proof":{}} {})", false, "",
                    "not JSON: parse error at line 1, column 27: syntax error while parsing value "
                    "- unexpected '{'; expected end of input"},
        SidecarCase{"TooDeep", std::string(600, '[') + std::string(600, ']'), false, "",
                    "not JSON: nesting deeper than 512 levels"},
        SidecarCase{"NotUTF8", "{\"payload\":{\"a\":\"\xff\"},\"proof\":{}}", false, "",
                    "not JSON: parse error at line 1, column 18: syntax error while parsing value "
                    "- invalid string: ill-formed UTF-8 byte; last read: '\"\\xff'"},
        SidecarCase{"Empty", "", false, "",
                    "not JSON: parse error at line 1, column 1: syntax error while parsing value - "
                    "unexpected end of input; expected '[', '{', or a literal"}),
    [](const auto& info) { return info.param.name; });

// Neither object can be read as a signature file, and neither may stop the encryption.
TEST_F(PipelineTest, UnreadableOrOddSidecarsAreSkipped) {
  const std::string input = path("a.txt");
  WriteFile(input, "abc");
  // A directory and a FIFO named like a sidecar: skipped, and no hang.
  std::filesystem::create_directory(input + ".vrfy");
  Run run = encrypt(input, recipients_.AliceDID());
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.progress.find("Bundling"), std::string::npos);
  std::filesystem::remove(input + ".vrfy");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. That
  // the run returns at all is part of the check.
  ASSERT_EQ(mkfifo((input + ".vrfy").c_str(), 0600), 0);
  run = encrypt(input, recipients_.AliceDID());
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.progress.find("Bundling"), std::string::npos);
}

// One way of naming a recipient and the key that should come of it. The key field is the caller's
// preselection, answer is what is typed at the menu, and wantKey is the full fragment after any
// short name has been completed.
struct RecipientCase {
  std::string name;
  std::string recipient;  // placeholders as for Recipients::Fill
  std::string key, answer;
  std::string wantKey;  // fragment used
  // When set, the address as given must appear in the .meta as recipientEmail; otherwise that
  // member must be absent.
  bool email;
  bool menu;
};

class RecipientTest : public PipelineTest, public ::testing::WithParamInterface<RecipientCase> {};

// Follows one key choice through the console text, the returned paths, the envelope and the .meta.
// The envelope is opened with the private key of the expected fragment, so a record naming one key
// while the file is sealed for another fails here.
TEST_P(RecipientTest, ChoosesKeyAndRecordsIt) {
  const RecipientCase& c = GetParam();
  const std::string recipient = recipients_.Fill(c.recipient);
  home_.WriteConfig();
  const std::string input = path("report.pdf");
  WriteFile(input, "the report");
  // The record holds whole seconds, so the lower bound is cut to the second as well. A run started
  // at 12:00:00.7 may be stamped 12:00:00, which would otherwise count as earlier than its own
  // start.
  const text::Instant before{text::Now().sec, 0};
  Run run = encrypt(input, recipient, c.key, "", c.answer);
  ASSERT_TRUE(run.result) << errors::Text(run.result.error());
  const text::Instant after = text::Now();

  // The single-key document is Alice's; the other two fragments belong to the organisation, so the
  // expected key alone decides which DID and URL to look for.
  const bool org = c.wantKey != "0a1b2c3d-encrypt";
  const std::string did = org ? recipients_.OrgDID() : recipients_.AliceDID();
  const std::string url = org ? recipients_.OrgURL() : recipients_.AliceURL();
  // The label follows from the fragment. The escaped bytes are the UTF-8 form of a dash and must
  // match the console output exactly.
  const std::string label = c.wantKey == "active-encrypt"    ? "(org key)"
                            : c.wantKey == "finance-encrypt" ? "(dept or personal)"
                                                             : "(personal \xe2\x80\x94 UUID)";
  std::string want = "  Resolving DID: " + did + "\n  DID document fetched: " + url + "\n";
  // The prompt ends without a line break and the typed answer is not echoed into the stream, so
  // the line about the chosen key follows straight after the prompt's last space.
  if (c.menu) {
    want +=
        "  Available encryption keys:\n"
        "    [1] #active-encrypt           (org key)\n"
        "    [2] #finance-encrypt          (dept or personal)\n"
        "  Select recipient key (1-2): ";
  }
  want += "  Using key: #" + c.wantKey + " " + label + "\n";
  // The whole text is compared, so an extra line fails too. The sealing and writing events listed
  // in EventsNameEachStepInOrder add no console text here.
  EXPECT_EQ(run.progress, want);
  EXPECT_EQ(run.result->EncryptedPath, input + ".enc");
  EXPECT_EQ(run.result->MetadataPath, input + ".meta");

  const DocKey& key = c.wantKey == "active-encrypt"    ? recipients_.Active()
                      : c.wantKey == "finance-encrypt" ? recipients_.Finance()
                                                       : recipients_.Alice();
  EXPECT_EQ(open(input + ".enc", key).Content, "the report");

  const std::string meta = ReadFile(input + ".meta");
  auto m = json::Decode<Meta>(meta);
  ASSERT_TRUE(m);
  // The exact text of the .meta: member order, two-space indent and final line break. The
  // timestamp is copied from the decoded record because it cannot be known beforehand, and is
  // checked on its own below.
  std::string wantMeta =
      "{\n"
      "  \"version\": \"2.0\",\n"
      "  \"algorithm\": \"X25519-HKDF-AES256GCM-v1\",\n"
      "  \"sender\": \"did:web:sender.example\",\n"
      "  \"senderKeyId\": \"sender-encrypt\",\n"
      "  \"recipient\": \"" +
      did +
      "\",\n"
      "  \"recipientKeyId\": \"" +
      c.wantKey +
      "\",\n"
      "  \"timestamp\": \"" +
      m->Timestamp +
      "\",\n"
      "  \"originalFile\": \"report.pdf\",\n"
      "  \"hasSignature\": false" +
      (c.email ? ",\n  \"recipientEmail\": \"" + recipient + "\"\n" : "\n") + "}\n";
  EXPECT_EQ(meta, wantMeta);
  // Whole seconds and a literal Z: a fraction or a numeric offset would not match.
  EXPECT_TRUE(std::regex_match(m->Timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  auto stamp = text::ParseRFC3339(m->Timestamp);
  ASSERT_TRUE(stamp);
  EXPECT_LE(before, *stamp);
  EXPECT_LE(*stamp, after);
}

// A short name is completed, so finance means finance-encrypt, while a full fragment is taken as
// it is. A preselected key wins over a fragment in the DID. The menu appears when several keys
// remain and neither names one; the document with one key needs no question.
INSTANTIATE_TEST_SUITE_P(
    All, RecipientTest,
    ::testing::Values(
        RecipientCase{"DIDWithOneKey", "{alice}", "", "", "0a1b2c3d-encrypt", false, false},
        RecipientCase{"DIDFragment", "{org}#finance", "", "", "finance-encrypt", false, false},
        RecipientCase{"DIDFullFragment", "{org}#active-encrypt", "", "", "active-encrypt", false,
                      false},
        RecipientCase{"Preselected", "{org}", "finance", "", "finance-encrypt", false, false},
        RecipientCase{"PreselectedOverFragment", "{org}#finance", "active", "", "active-encrypt",
                      false, false},
        RecipientCase{"EmailMenu", "{email}", "", "2\n", "finance-encrypt", true, true},
        RecipientCase{"DIDMenu", "{org}", "", "1\n", "active-encrypt", false, true}),
    [](const auto& info) { return info.param.name; });

// The sender is information in the record and not a condition for encrypting, so the runs succeed
// even when it stays empty.
TEST_F(PipelineTest, SenderFromProfileOrEmpty) {
  const std::string input = path("a.txt");
  WriteFile(input, "x");
  // No config.json: both empty, and the run still succeeds.
  ASSERT_TRUE(encrypt(input, recipients_.AliceDID()).result);
  auto m = json::Decode<Meta>(ReadFile(input + ".meta"));
  EXPECT_EQ(m->Sender, "");
  EXPECT_EQ(m->SenderKeyID, "");

  home_.WriteConfig();
  // Each profile with the DID and key id it should give. The profile home has a DID but no key id,
  // key-1 leads to the same sender as no profile at all, and an unknown name gives two empty
  // strings.
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"", {"did:web:sender.example", "sender-encrypt"}},
      {"home", {"did:web:home.example", ""}},
      {"key-1", {"did:web:sender.example", "sender-encrypt"}},
      {"nobody", {"", ""}},
  };
  for (const auto& [profile, want] : cases) {
    // The same input is encrypted again for each profile, and the .meta read next is the one this
    // run has just replaced.
    ASSERT_TRUE(encrypt(input, recipients_.AliceDID(), "", "", "", nullptr, profile).result);
    m = json::Decode<Meta>(ReadFile(input + ".meta"));
    EXPECT_EQ(m->Sender, want.first) << profile;
    EXPECT_EQ(m->SenderKeyID, want.second) << profile;
    EXPECT_EQ(loadSenderInfo(profile, home_.Path()).DID, want.first);
  }
}

// The record's time is the clock's the caller gives, to the second.
TEST_F(PipelineTest, TheRecordTakesTheTimeOfTheClockGiven) {
  const std::string input = path("in.txt");
  WriteFile(input, "payload");
  // The fraction is dropped, not rounded: 06.789 becomes 06, where rounding would give 07.
  now_ = [] { return text::ParseRFC3339("2031-02-03T04:05:06.789Z").value(); };
  ASSERT_TRUE(encrypt(input, recipients_.AliceDID()).result);
  auto m = json::Decode<Meta>(ReadFile(input + ".meta"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Timestamp, "2031-02-03T04:05:06Z");
}

TEST_F(PipelineTest, OutputPaths) {
  const std::string input = path("in.txt");
  WriteFile(input, "payload");
  std::filesystem::create_directory(dir_ / "out");
  // An output ending in .enc has that ending exchanged for .meta, so x.enc gives x.meta. Another
  // ending is kept and .meta added, so x.bin gives x.bin.meta. Without an output path both names
  // are built on the input's full name, as in.txt.enc and in.txt.meta.
  const std::pair<std::string, std::string> cases[] = {
      {path("out/x.enc"), path("out/x.meta")},
      {path("out/x.bin"), path("out/x.bin.meta")},
      {"", input + ".meta"},
  };
  for (const auto& [out, meta] : cases) {
    Run run = encrypt(input, recipients_.AliceDID(), "", out);
    ASSERT_TRUE(run.result) << errors::Text(run.result.error());
    const std::string enc = out.empty() ? input + ".enc" : out;
    EXPECT_EQ(run.result->EncryptedPath, enc);
    EXPECT_EQ(run.result->MetadataPath, meta);
    EXPECT_EQ(open(enc, recipients_.Alice()).Content, "payload");
    EXPECT_TRUE(std::filesystem::exists(meta));
    struct stat st {};
    ASSERT_EQ(stat(enc.c_str(), &st), 0);
    // The process mask can be read only by setting it, so it is set to zero and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // The .enc gets the permissions of an ordinary new file. With a mask of 022 that is 0644, with
    // 077 it is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  }
}

// --out naming the input: the input is replaced last, by its own envelope.
TEST_F(PipelineTest, OutputOverTheInput) {
  const std::string input = path("doc.txt");
  // 3 MiB is four full read chunks, so reading goes on well after the first output could be
  // written. Writing into the input's own file during that time would destroy content not yet
  // read.
  const std::string content = pattern(3 << 20);
  WriteFile(input, content);
  Run run = encrypt(input, recipients_.AliceDID(), "", input);
  ASSERT_TRUE(run.result) << errors::Text(run.result.error());
  EXPECT_EQ(run.result->MetadataPath, input + ".meta");
  EXPECT_TRUE(open(input, recipients_.Alice()).Content == content);
}

// Existing outputs stay as they were when a run fails, and a successful
// run replaces both.
TEST_F(PipelineTest, EarlierOutputsSurviveAFailedRun) {
  const std::string input = path("a.txt");
  WriteFile(input, "new");
  WriteFile(input + ".enc", "old envelope");
  WriteFile(input + ".meta", "old meta");
  const auto before = Listing(dir_.path());
  // The key choice fails after the document was fetched.
  Run run = encrypt(input, recipients_.OrgDID(), "", "", "9\n");
  ASSERT_FALSE(run.result);
  EXPECT_EQ(Listing(dir_.path()), before);
  // This run uses the recipient with a single key, so the menu plays no part and both old files
  // are replaced.
  run = encrypt(input, recipients_.AliceDID());
  ASSERT_TRUE(run.result);
  EXPECT_EQ(open(input + ".enc", recipients_.Alice()).Content, "new");
  EXPECT_NE(ReadFile(input + ".meta"), "old meta");
}

// An output name taken by a directory is refused before any work.
TEST_F(PipelineTest, OutputNamesTakenByDirectories) {
  const std::string input = path("a.txt");
  WriteFile(input, "abc");
  std::filesystem::create_directory(input + ".meta");
  // The directory has something in it, so the listing would also show if its content were touched.
  WriteFile(dir_ / "a.txt.meta" / "inside", "x");
  auto before = Listing(dir_.path());
  Run run = encrypt(input, recipients_.AliceDID());
  ASSERT_FALSE(run.result);
  EXPECT_EQ(errors::Text(run.result.error()),
            "failed to write .meta file: " + input + ".meta: Is a directory");
  // The .enc name was free, yet no .enc may be left behind: both names are checked before either
  // file is written.
  EXPECT_EQ(Listing(dir_.path()), before);

  std::filesystem::create_directory(dir_ / "out.enc");
  // Taken again because out.enc has just been created. The directory in the way of a.txt.meta no
  // longer matters, since this output puts its record at out.meta.
  before = Listing(dir_.path());
  run = encrypt(input, recipients_.AliceDID(), "", path("out.enc"));
  ASSERT_FALSE(run.result);
  EXPECT_EQ(errors::Text(run.result.error()),
            "failed to write .enc file: " + path("out.enc") + ": Is a directory");
  EXPECT_EQ(Listing(dir_.path()), before);
}

// The output notes.enc puts its record at notes.meta, which is the input itself. The envelope's
// own name is harmless here, so the derived name has to be checked as well.
TEST_F(PipelineTest, MetadataMustNotReplaceTheInput) {
  const std::string input = path("notes.meta");
  WriteFile(input, "my notes");
  const auto before = Listing(dir_.path());
  Run run = encrypt(input, recipients_.AliceDID(), "", path("notes.enc"));
  ASSERT_FALSE(run.result);
  EXPECT_EQ(errors::Text(run.result.error()),
            "metadata file " + input + " would replace the input file; choose another --out");
  EXPECT_EQ(Listing(dir_.path()), before);
}

// A file whose bundle would pass the GCM limit is refused before anything
// is written. The file is sparse, so it costs no disk space.
TEST_F(PipelineTest, TooLargeForOneEnvelope) {
  const std::string input = path("huge.bin");
  // The limit applies to the bundle, not to the file. Base64 adds a third, so a file is refused
  // well before its own size reaches the limit.
  const uint64_t limit = crypto::kMaxPlaintext;
  struct Case {
    uint64_t size;
    bool refused;
  };
  // The bundle around a body of n bytes is 4 * ceil(n / 3) plus the frame.
  const uint64_t frame = FrameBundle("huge.bin", std::nullopt)->Length(0);
  // The largest body that fits: whole groups of four characters, each carrying three bytes. If 10
  // characters were left, that would be 2 groups and 6 bytes, and a seventh byte would need 12
  // characters. So fits + 1 is the smallest size that must be refused.
  const uint64_t fits = (limit - frame) / 4 * 3;
  for (const Case& c : {Case{fits + 1, true}, Case{uint64_t{1} << 36, true}}) {
    // Emptying the file first gets rid of the previous size; truncate then extends it with a hole
    // that takes no blocks.
    WriteFile(input, "");
    ASSERT_EQ(truncate(input.c_str(), static_cast<off_t>(c.size)), 0);
    const auto before = test::Names(dir_.path());
    Run run = encrypt(input, recipients_.AliceDID());
    ASSERT_FALSE(run.result);
    const uint64_t bundle = frame + encoding::Base64EncodedLength(c.size);
    EXPECT_EQ(errors::Text(run.result.error()),
              "file too large to encrypt: its bundle would be " + std::to_string(bundle) +
                  " bytes; one envelope holds at most 68719476704");
    EXPECT_EQ(test::Names(dir_.path()), before);
  }
  // The largest accepted size is checked by arithmetic alone, since a real run would have to
  // encrypt about 51 billion bytes.
  EXPECT_LE(frame + encoding::Base64EncodedLength(fits), limit);
}

// An output name taken by a FIFO or a socket (or a device) is refused before
// the network is asked: replacing it would swap it for a regular file. So is
// a link: replacing it loses it, following it writes where it leads.
TEST_F(PipelineTest, OutputNamesThatAreNotRegularFilesAreRefused) {
  const std::string input = path("a.txt");
  WriteFile(input, "abc");
  ASSERT_EQ(mkfifo(path("fifo.enc").c_str(), 0600), 0);
  // This one stands where the record of b.enc would go, so the third case reaches it through the
  // derived name.
  ASSERT_EQ(mkfifo(path("b.meta").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = path("sock.enc");
  // A socket path has to fit a small fixed array. The strict comparison leaves room for the ending
  // zero byte, which the zeroed structure already holds.
  ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // Binding created the name in the directory, and closing the descriptor does not remove it. The
  // socket file stays for the run to find.
  close(sock);
  const std::pair<std::string, std::string> cases[] = {
      {"fifo.enc", "failed to write .enc file: \"" + path("fifo.enc") +
                       "\" is not a regular file; it is not replaced"},
      {"sock.enc",
       "failed to write .enc file: \"" + sockPath + "\" is not a regular file; it is not replaced"},
      {"b.enc", "failed to write .meta file: \"" + path("b.meta") +
                    "\" is not a regular file; it is not replaced"},
  };
  for (const auto& [out, want] : cases) {
    SCOPED_TRACE(out);
    const auto before = test::Names(dir_.path());
    Run run = encrypt(input, recipients_.AliceDID(), "", path(out));
    ASSERT_FALSE(run.result);
    EXPECT_EQ(errors::Text(run.result.error()), want);
    // The first progress line comes with resolving the DID, so empty progress means the refusal
    // came before that.
    EXPECT_EQ(run.progress, "");  // nothing fetched
    EXPECT_EQ(test::Names(dir_.path()), before);
  }
  struct stat st {};
  // lstat looks at the name itself. The FIFO must still be there and not have been exchanged for a
  // regular file.
  ASSERT_EQ(lstat(path("fifo.enc").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A link, to a device, to another file or to nothing, is neither replaced
  // nor followed, at the .enc's name or at the .meta's.
  WriteFile(path("other.txt"), "keep");
  // The output is link.enc in both rounds, so link.meta is reached as the record's derived name.
  for (const char* link : {"link.enc", "link.meta"}) {
    // Relative targets are resolved from the link's own directory. The first target is a device,
    // the second an existing file, and the third does not exist, so a check that follows the link
    // would see three different things.
    for (const std::string target : {"/dev/null", "other.txt", "missing.txt"}) {
      SCOPED_TRACE(std::string(link) + " -> " + target);
      std::filesystem::create_symlink(target, dir_ / link);
      const auto before = test::Names(dir_.path());
      Run run = encrypt(input, recipients_.AliceDID(), "", path("link.enc"));
      ASSERT_FALSE(run.result);
      EXPECT_EQ(errors::Text(run.result.error()),
                std::string(link == std::string_view("link.enc") ? "failed to write .enc file"
                                                                 : "failed to write .meta file") +
                    ": \"" + path(link) +
                    "\" is a symbolic link; it is neither replaced nor written through");
      EXPECT_EQ(std::filesystem::read_symlink(dir_ / link), target);
      // Shows that nothing was written through the link.
      EXPECT_EQ(ReadFile(path("other.txt")), "keep");
      EXPECT_EQ(test::Names(dir_.path()), before);
      // Removes the link and not its target. The next round creates the same name again, which
      // would fail if it were still there.
      std::filesystem::remove(dir_ / link);
    }
  }
}

// --out naming the sidecar being bundled (or a .meta landing on it) would
// replace the signer's only copy with the envelope: refused, like a .meta
// replacing the input.
TEST_F(PipelineTest, OutputMustNotReplaceTheSidecar) {
  const std::string input = path("a.txt");
  WriteFile(input, "abc");
  WriteFile(input + ".vrfy", kSidecar);
  // A hard link gives the sidecar a second name for the same file. Comparing path strings would
  // not notice that x.meta is the signature, so the check has to recognise the file itself.
  std::filesystem::create_hard_link(input + ".vrfy", dir_ / "x.meta");
  const auto before = Listing(dir_.path());
  // The first case hits the sidecar with the envelope's name, the second with the record's name
  // derived from x.enc.
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt.vrfy", "encrypted file " + path("a.txt.vrfy") +
                         " would replace the signature being bundled; choose another --out"},
      {"x.enc", "metadata file " + path("x.meta") +
                    " would replace the signature being bundled; choose another --out"},
  };
  for (const auto& [out, want] : cases) {
    Run run = encrypt(input, recipients_.AliceDID(), "", path(out));
    ASSERT_FALSE(run.result) << out;
    EXPECT_EQ(errors::Text(run.result.error()), want);
    EXPECT_EQ(Listing(dir_.path()), before);
  }
}

// Two runs writing the same pair at once: whatever the order, the .meta on
// disk describes the .enc on disk. The first run stops between its two
// commits and gives the second the chance to commit its pair there; the
// lock holds the second back until the first has both files in place.
TEST_F(PipelineTest, ConcurrentRunsLeaveAMatchingPair) {
  // Both runs use the same input and output names but different keys of one document, so the key
  // id in the .meta tells which run wrote it. Without the lock the second pair could land between
  // the first run's two commits and leave one file from each run.
  const std::string input = path("a.txt");
  WriteFile(input, "shared");
  std::mutex mu;
  std::condition_variable cv;
  bool firstWaiting = false, secondDone = false;
  // Declared outside the callback, because the thread goes on after the callback has returned and
  // is joined at the end.
  std::thread second;
  Run first = encrypt(input, recipients_.OrgDID(), "active", "", "", nullptr, "", [&] {
    // The second run starts inside the callback, at the moment the first has committed one file of
    // its pair. It first waits for the flag, so it cannot begin before the first run has reached
    // its own wait.
    second = std::thread([&] {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return firstWaiting; });
      }
      Run r = encrypt(input, recipients_.OrgDID(), "finance");
      EXPECT_TRUE(r.result) << errors::Text(r.result.error());
      std::lock_guard lock(mu);
      secondDone = true;
      cv.notify_all();
    });
    // Waiting on the condition variable releases this mutex, which lets the second thread see the
    // flag and later report that it is done. The expected way out is the timeout: the second run
    // cannot finish until this callback returns and the first run completes its pair.
    std::unique_lock lock(mu);
    firstWaiting = true;
    cv.notify_all();
    // Long enough for the second run to fetch, seal and commit when it is
    // not held back; held back, it never finishes meanwhile.
    cv.wait_for(lock, std::chrono::seconds(3), [&] { return secondDone; });
  });
  // Joined before any ASSERT, since an early return would destroy a thread that is still joinable
  // and end the process.
  second.join();
  ASSERT_TRUE(first.result) << errors::Text(first.result.error());
  auto meta = json::Decode<Meta>(ReadFile(input + ".meta"));
  ASSERT_TRUE(meta);
  // The .meta decides which private key to use. Either run may have been the last to write; the
  // test fails if the .enc does not open with the key its record names.
  const DocKey& key =
      meta->RecipientKeyID == "active-encrypt" ? recipients_.Active() : recipients_.Finance();
  EXPECT_EQ(open(input + ".enc", key).Content, "shared") << meta->RecipientKeyID;
}

// A file rewritten while it is read gives no envelope: the output would be
// of a state the file was never in. The run fails and leaves the old files.
TEST_F(PipelineTest, FileChangedWhileReadFails) {
  const std::string input = path("a.txt");
  WriteFile(input, "first state");
  // Without a sidecar there would be no bundling line, and that line is the signal on which the
  // input is changed.
  WriteFile(input + ".vrfy", kSidecar);
  WriteFile(input + ".enc", "old enc");
  WriteFile(input + ".meta", "old meta");
  const auto before = Listing(dir_.path());
  // The input is open when the sidecar is announced: change it then.
  struct hook : std::stringbuf {
    // Called from sync, which std::flush triggers after each event's text. The change therefore
    // happens inside the event callback, while Encrypt is waiting for it to return.
    std::function<void()> onSync;
    int sync() override {
      // The buffer keeps all earlier text, so the bundling line is found again on every later
      // flush. Clearing the function after its first use makes the change happen once.
      if (str().find("Bundling signature") != std::string::npos && onSync) {
        onSync();
        onSync = {};
      }
      return 0;
    }
  };
  // The first change keeps the length at 11 bytes, so the size alone does not reveal it. The
  // second changes the size. The third puts another file with the same content under the name, so
  // comparing content would not reveal it.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"rewritten", [&] { WriteFile(input, "other state"); }},
      {"grown", [&] { WriteFile(input, "first state and more"); }},
      {"replaced",
       [&] {
         WriteFile(path("new.txt"), "first state");
         std::filesystem::rename(path("new.txt"), input);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Restores the starting content, since the round before has changed or replaced the input.
    WriteFile(input, "first state");
    const auto start = Listing(dir_.path());
    hook buf;
    buf.onSync = [&, change = change] {
      // A later modification time even on a coarse clock.
      change();
      // The access time is left alone and the modification time is set explicitly. A write in the
      // same clock tick as the creation could otherwise leave the time unchanged.
      struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    };
    // The options are built by hand here because the fixture's encrypt collects progress in its
    // own stream, which has no hook for the flush.
    std::ostream progress(&buf);
    std::istringstream menu;
    Options options;
    options.OnEvent = [&progress](const Event& e) {
      progress << encryptcmd::ConsoleLine(e) << std::flush;
    };
    options.Menu = encryptcmd::ConsoleKeyMenu(menu, progress);
    options.Home = home_.Path();
    options.Roots = testkit::TLSServer::Roots();
    auto result = Encrypt(input, recipients_.AliceDID(), "", "", "", options);
    ASSERT_FALSE(result);
    EXPECT_EQ(errors::Text(result.error()),
              "failed to read file: " + input + ": file changed while it was read");
    // The old pair must remain although the run had already passed the key choice and begun with
    // the bundle.
    EXPECT_EQ(ReadFile(input + ".enc"), "old enc");
    EXPECT_EQ(ReadFile(input + ".meta"), "old meta");
    (void)start;
  }
  (void)before;
}

// Each step is told once, in order, with what it worked on: the texts as
// they came (the caller makes them safe to print). Without a menu a choice
// among several keys is no answer, and the keys offered are handed back.
TEST_F(PipelineTest, EventsNameEachStepInOrder) {
  const std::string input = path("R&D.txt");
  WriteFile(input, "abc");
  WriteFile(input + ".vrfy", kSidecar);
  std::vector<Event> events;
  Options options;
  // Events are copied into the list, since they are compared after the run has ended. No menu is
  // set in these options, which the second half relies on.
  options.OnEvent = [&events](const Event& e) { events.push_back(e); };
  options.Home = home_.Path();
  options.Roots = testkit::TLSServer::Roots();
  const std::string email = recipients_.Email("carol");
  auto result = Encrypt(input, email, "finance", "", "", options);
  ASSERT_TRUE(result) << errors::Text(result.error());
  // Turns an event into its kind as a number, its subject and its detail. The numbers fix the
  // order of the enumeration as well as the order of the calls.
  auto text = [](const std::vector<Event>& list) {
    std::vector<std::string> out;
    for (const Event& e : list) {
      out.push_back(std::to_string(static_cast<int>(e.What)) + " " + e.Subject + " | " + e.Detail);
    }
    return out;
  };
  // An email address is reported as the detail of the DID it resolves to. The signature is
  // announced after the key choice, and the last two events both name the .enc.
  EXPECT_EQ(text(events), (std::vector<std::string>{
                              "0 " + recipients_.OrgDID() + " | " + email,
                              "1 " + recipients_.OrgURL() + " | ",
                              "2 finance-encrypt | (dept or personal)",
                              "3 " + input + ".vrfy | ",
                              "4 " + input + ".enc | X25519-HKDF-AES256GCM-v1",
                              "5 " + input + ".enc | ",
                          }));

  // The callback refers to this same vector, so it is emptied to hold just the second run's
  // events.
  events.clear();
  std::vector<std::string> offered;
  // The pipeline fills this list when a choice is left open, so a caller without a menu can show
  // the keys and call again with one of them.
  options.OfferedKeys = &offered;
  const auto before = Listing(dir_.path());
  result = Encrypt(input, email, "", "", "", options);
  ASSERT_FALSE(result);
  EXPECT_EQ(errors::Text(result.error()), "invalid key selection");
  EXPECT_EQ(offered, (std::vector<std::string>{"active-encrypt", "finance-encrypt"}));
  EXPECT_EQ(events.size(), 2u);  // resolved and fetched, nothing more
  EXPECT_EQ(Listing(dir_.path()), before);
}

// Without config.json or with an unknown profile the .meta names no sender;
// the caller is told why.
TEST_F(PipelineTest, MissingSenderIsSaid) {
  const std::string input = path("a.txt");
  WriteFile(input, "abc");
  Run run = encrypt(input, recipients_.AliceDID());
  ASSERT_TRUE(run.result) << errors::Text(run.result.error());
  // Just the beginning is compared, because the rest is the system's own reason for the failed
  // open.
  EXPECT_TRUE(run.result->SenderWarning.starts_with(
      "no sender in the .meta: failed to read config.json: open " + home_.Path() +
      "/config.json: "))
      << run.result->SenderWarning;
  home_.WriteConfig();
  run = encrypt(input, recipients_.AliceDID(), "", "", "", nullptr, "nobody");
  ASSERT_TRUE(run.result) << errors::Text(run.result.error());
  EXPECT_TRUE(run.result->SenderWarning.starts_with("no sender in the .meta: "))
      << run.result->SenderWarning;
  // The warning must name the profile that was asked for.
  EXPECT_NE(run.result->SenderWarning.find("nobody"), std::string::npos);
  run = encrypt(input, recipients_.AliceDID());
  ASSERT_TRUE(run.result) << errors::Text(run.result.error());
  // With a config.json and the default profile a sender is found, so there is nothing to warn
  // about.
  EXPECT_EQ(run.result->SenderWarning, "");
}

// One refused run and its error text. The fields from recipient on default in the test when empty:
// no document is published, and the input is a.txt.
struct FailureCase {
  std::string name;
  std::string recipient;  // placeholders as for Recipients::Fill
  std::string document;   // published at {brokenurl} when not empty
  std::string input;      // file name in the directory ("" for the default a.txt)
  std::string want;       // full error text, placeholders filled
  // Set where the message ends in text from another layer, such as the network, the JSON parser or
  // the key exchange; then the fixed beginning alone is compared.
  bool prefixOnly = false;
};

class FailureTest : public PipelineTest, public ::testing::WithParamInterface<FailureCase> {};

// Each case must fail with the given text and leave the directory as it was. The file, the folder
// and the FIFO are created for all cases, so a case can pick its input by name alone.
TEST_P(FailureTest, FailsAndWritesNothing) {
  const FailureCase& c = GetParam();
  // {dir}: the test's directory, where the input lies.
  auto replaceAll = [&](const std::string& s) {
    // The recipients' placeholders are filled first, then each {dir}, five characters long, is
    // replaced until none is left. The loop ends because the directory's path does not contain the
    // placeholder.
    std::string filled = recipients_.Fill(s);
    for (size_t at; (at = filled.find("{dir}")) != std::string::npos;)
      filled.replace(at, 5, dir_.path().string());
    return filled;
  };
  // With no document published, the address answers 404, which is what the NotFound case expects.
  if (!c.document.empty()) {
    recipients_.Server().Serve("/users/broken/did.json", replaceAll(c.document));
  }
  WriteFile(dir_ / "a.txt", "content");
  std::filesystem::create_directory(dir_ / "folder");
  // As an input the FIFO must be refused without waiting for a writer, or the case would hang.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const auto before = Listing(dir_.path());
  const std::string input = path(c.input.empty() ? "a.txt" : c.input);
  Run run = encrypt(input, replaceAll(c.recipient));
  ASSERT_FALSE(run.result);
  const std::string text = errors::Text(run.result.error());
  // Outside input is quoted as a short excerpt at most.
  EXPECT_LT(text.size(), 600u) << text.substr(0, 600);
  if (c.prefixOnly) {
    EXPECT_TRUE(text.starts_with(replaceAll(c.want))) << text.substr(0, 600);
  } else {
    EXPECT_EQ(text, replaceAll(c.want));
  }
  EXPECT_EQ(Listing(dir_.path()), before);
}

const std::string kBadFormat =
    "; Expected: email (alice@acme.example) or DID (did:web:acme.example)";

// The cases follow the order of the pipeline: recipient syntax, fetching, the document's identity,
// the choice of key, the key's bytes, and the input file. In DuplicateMethodIDs the ids #k and
// {broken}#k are the same once the relative one is completed with the document's DID.
// FragmentNotFound shows the short name hr already completed to hr-encrypt. In Unreachable %3A is
// the encoded colon before port 1. MenuEndOfInput gives no answer to a choice between two keys.
INSTANTIATE_TEST_SUITE_P(
    All, FailureTest,
    ::testing::Values(
        FailureCase{"NoAt", "bob", "", "", "invalid recipient format: \"bob\"" + kBadFormat},
        FailureCase{"Empty", "", "", "", "invalid recipient format: \"\"" + kBadFormat},
        FailureCase{"NoDomain", "bob@", "", "", "invalid email address: \"bob@\""},
        FailureCase{"BadHost", "did:web:a b", "", "", "invalid did:web host in \"did:web:a b\""},
        FailureCase{"EmptyHost", "did:web:", "", "", "invalid did:web host in \"did:web:\""},
        FailureCase{"HostFromEmail", "bob@x/y", "", "", "invalid did:web host in \"did:web:x/y\""},
        FailureCase{"NotFound", "{broken}", "", "",
                    "failed to fetch DID document for {broken}: HTTP 404 fetching {brokenurl}"},
        FailureCase{
            "Unreachable", "did:web:127.0.0.1%3A1", "", "",
            "failed to fetch DID document for did:web:127.0.0.1%3A1: HTTP request failed: ", true},
        FailureCase{
            "NotADocument", "{broken}", "[1]", "",
            "failed to fetch DID document for {broken}: failed to parse DID document: ", true},
        // Another DID's document (with a usable key) served from this DID's address.
        FailureCase{
            "AnotherDIDsDocument", "{broken}",
            R"({"id":"{alice}","verificationMethod":[{"id":"{alice}#k","publicKeyMultibase":"{alicekey}"}],"keyAgreement":["{alice}#k"]})",
            "",
            "failed to fetch DID document for {broken}: DID document id \"{alice}\" does not "
            "match \"{broken}\""},
        FailureCase{"NoKeyAgreement", "{broken}", R"({"id":"{broken}","verificationMethod":[]})",
                    "", "no encryption keys found in DID document for {broken}"},
        FailureCase{
            "KeyWithoutValue", "{broken}",
            R"({"id":"{broken}","verificationMethod":[{"id":"#k","publicKeyMultibase":""}],"keyAgreement":["#k"]})",
            "", "no encryption keys found in DID document for {broken}"},
        FailureCase{"FragmentNotFound", "{org}#hr", "", "",
                    "key 'hr-encrypt' not found in DID document"},
        FailureCase{"MenuEndOfInput", "{org}", "", "", "invalid key selection"},
        FailureCase{
            "ShortKey", "{broken}",
            R"({"id":"{broken}","verificationMethod":[{"id":"#k","publicKeyMultibase":"{short}"}],"keyAgreement":["#k"]})",
            "", "failed to decode recipient public key: decoded key is 31 bytes; expected 32"},
        FailureCase{
            "LowOrderKey", "{broken}",
            R"({"id":"{broken}","verificationMethod":[{"id":"#k","publicKeyMultibase":"{zero}"}],"keyAgreement":["#k"]})",
            "", "ECDH key exchange failed: ", true},
        // Only this document's key agreement keys, never a signature key.
        FailureCase{
            "SignatureKeyForAgreement", "{broken}",
            R"({"id":"{broken}","verificationMethod":[{"id":"#k","type":"Ed25519VerificationKey2020","publicKeyMultibase":"{alicekey}"}],"keyAgreement":["#k"]})",
            "", "no encryption keys found in DID document for {broken}"},
        FailureCase{
            "AnotherDIDsReference", "{broken}",
            R"({"id":"{broken}","verificationMethod":[{"id":"#alice-encrypt","publicKeyMultibase":"{alicekey}"}],"keyAgreement":["did:web:evil.example#alice-encrypt"]})",
            "", "no encryption keys found in DID document for {broken}"},
        FailureCase{
            "DuplicateMethodIDs", "{broken}",
            R"({"id":"{broken}","verificationMethod":[{"id":"#k","publicKeyMultibase":"{alicekey}"},{"id":"{broken}#k","publicKeyMultibase":"{zero}"}],"keyAgreement":["#k"]})",
            "", "invalid DID document: duplicate verification method id \"{broken}#k\""},
        // Cut at the size limit inside a string: the message quotes a short
        // excerpt, not the megabyte.
        FailureCase{
            "OversizedDocument", "{broken}", "{\"id\":\"" + std::string(2 << 20, 'a') + "\"}", "",
            "failed to fetch DID document for {broken}: failed to parse DID document: ", true},
        FailureCase{"MissingInput", "{alice}", "", "missing.txt",
                    "failed to read file: {dir}/missing.txt: No such file or directory"},
        FailureCase{"DirectoryInput", "{alice}", "", "folder",
                    "failed to read file: {dir}/folder: Is a directory"},
        FailureCase{"FIFOInput", "{alice}", "", "pipe",
                    "failed to read file: {dir}/pipe: not a regular file"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sealwick::encryptor
