// SPDX-License-Identifier: Apache-2.0
// The sidecar reader, the bundle (framed for streaming against built whole,
// and read back by the independent opener), the .meta text and the output
// names.
#include "encryptor/bundle.h"

#include <gtest/gtest.h>

#include "encoding/base64.h"
#include "encryptor/encrypt.h"
#include "testkit/opener.h"

namespace sealwick::encryptor {
namespace {

// Tests what surrounds an encrypted document: reading a signature sidecar, wrapping content and
// signature in a JSON bundle, writing the metadata text and choosing the output paths. The
// optional object from parseVrfyJSON goes to both bundle builders: FrameBundle gives a prefix and
// suffix to put around a Base64 body, and EncodeBundle gives the complete text. Expected texts are
// spelled out in full, so a change in escaping, member order or spacing fails here.
struct SidecarCase {
  std::string name;
  std::string text;
  std::string want;  // the object written in bundle form, or "" for none
};

class ParseVrfyJSONTest : public ::testing::TestWithParam<SidecarCase> {};

TEST_P(ParseVrfyJSONTest, Parses) {
  const SidecarCase& c = GetParam();
  auto got = parseVrfyJSON(c.text);
  // A written object is at least "{}", so an empty want can only mean that the text must be
  // refused. The dump runs only when the expectation fails, which is when got holds a value.
  if (c.want.empty()) {
    EXPECT_FALSE(got) << got->dump();
    return;
  }
  ASSERT_TRUE(got);
  std::string text;
  json::Writer w(text, kBundleStyle);
  w.Write(*got);
  EXPECT_EQ(text, c.want);
}

// Members come out in byte order, which puts "_notice" before "did". Lines holding only a comment
// are dropped, while slashes inside a value stay. In Numbers, 12345678901234567890 fits 64
// unsigned bits and stays exact; 123456789012345678901 does not, and comes out rounded as
// 123456789012345680000. U+2028 and U+2029 are escaped along with the HTML characters, but the
// accented letter stays as raw UTF-8.
INSTANTIATE_TEST_SUITE_P(
    All, ParseVrfyJSONTest,
    ::testing::Values(
        SidecarCase{
            "SortedOnOutput",
            R"({"version":"2.0","proof":{},"did":"did:web:a","_notice":["x"],"payload":{}})",
            R"({"_notice":["x"],"did":"did:web:a","payload":{},"proof":{},"version":"2.0"})"},
        SidecarCase{"CommentLinesAnywhere",
                    "// first\n  // indented\n\t// tab\n{\"payload\": {\"b\": 1,\n   // inside\n "
                    "\"a\": 2}, \"proof\": {}}\n",
                    R"({"payload":{"a":2,"b":1},"proof":{}})"},
        SidecarCase{"WindowsLineEnds",
                    "// c\r\n{\"payload\": {\"a\": true,\r\n\"b\": null}, \"proof\":{}}\r\n",
                    R"({"payload":{"a":true,"b":null},"proof":{}})"},
        SidecarCase{"SlashesInsideAValueStay",
                    "{\"payload\":{\"a\": \"// not a comment\"},\"proof\":{}}",
                    R"({"payload":{"a":"// not a comment"},"proof":{}})"},
        // Integers exactly as written (a double would round those beyond
        // 2^53), the rest in their shortest double form.
        SidecarCase{
            "Numbers",
            R"({"payload":{"big":12345678901234567890,"int":3,"neg":-7,"exp":1.5e3,"tiny":1e-7,"huge":1e21,"frac":0.1,"past53":9007199254740993,"beyond64":123456789012345678901},"proof":{}})",
            R"({"payload":{"beyond64":123456789012345680000,"big":12345678901234567890,"exp":1500,"frac":0.1,"huge":1e+21,"int":3,"neg":-7,"past53":9007199254740993,"tiny":1e-7},"proof":{}})"},
        SidecarCase{
            "HTMLAndLineSeparatorsEscaped",
            "{\"payload\":{\"t\":\"<a&b>\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\"},\"proof\":{}}",
            "{\"payload\":{\"t\":\"\\u003ca\\u0026b\\u003e\\u2028\\u2029\xc3\xa9\"},\"proof\":{}}"},
        // Only a signed document counts: an object with a payload and a proof.
        SidecarCase{"EmptyObject", "{}", ""}, SidecarCase{"OtherObject", R"({"a":1})", ""},
        SidecarCase{"ProofNotAnObject", R"({"payload":{},"proof":"x"})", ""},
        SidecarCase{"Array", "[{\"a\":1}]", ""}, SidecarCase{"Null", "null", ""},
        SidecarCase{"String", "\"x\"", ""}, SidecarCase{"NotJSON", "signed by me", ""},
        SidecarCase{"Empty", "", ""}, SidecarCase{"OnlyComments", "// a\n// b\n", ""},
        SidecarCase{"TrailingValue", "{\"a\":1} {}", ""},
        SidecarCase{"CommentAfterValueOnSameLine", "{\"a\":1} // note", ""}),
    [](const auto& info) { return info.param.name; });

// Repeatable bytes seeded from the length, so a failure at one size comes back with the same
// content. The unsigned state wraps by definition, and its top 8 bits become the next byte.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = static_cast<uint32_t>(n) * 31 + 1;
  for (auto& c : s) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  return s;
}

std::string base64(const std::string& s) {
  return encoding::Base64Encode(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// The framed bundle around the Base64 body is byte for byte the bundle built
// whole, and the opener reads back exactly what went in.
TEST(BundleTest, FrameMatchesWholeBundle) {
  // No signature, an empty one, and one with nested values and unsorted members. The last needs
  // its payload and proof: without them parseVrfyJSON returns nothing, and the result is
  // dereferenced here.
  const std::optional<json::Value> signatures[] = {
      std::nullopt,
      json::Value::object(),
      *parseVrfyJSON(
          R"({"z":[1,2.5,{"y":"<&>"}],"a":{"n":null,"t":true},"payload":{"u":1},"proof":{}})"),
  };
  const std::string names[] = {"report.pdf", "R&D <draft>.txt", "caf\xc3\xa9 \"q\".bin",
                               "bad\xff\xfe.bin"};
  // The sizes leave remainders 0, 1 and 2 when divided by 3, so the Base64 body ends in no '=',
  // two or one; 4095, 4096 and 4097 do the same around a larger size.
  for (size_t n : {0, 1, 2, 3, 4095, 4096, 4097}) {
    const std::string content = pattern(n);
    for (const auto& sig : signatures) {
      for (const std::string& name : names) {
        auto frame = FrameBundle(name, sig);
        ASSERT_TRUE(frame);
        auto whole = EncodeBundle(Bundle{{name, base64(content)}, sig});
        ASSERT_TRUE(whole);
        EXPECT_EQ(frame->Prefix + base64(content) + frame->Suffix, *whole);
        // Length takes the size of the raw content, not of its Base64: 4096 bytes count as 5464
        // characters, plus the prefix and suffix.
        EXPECT_EQ(frame->Length(n), whole->size());

        std::string why;
        auto opened = testkit::OpenBundle(*whole, &why);
        ASSERT_TRUE(opened) << why;
        EXPECT_EQ(opened->Content, content);
        if (name == "bad\xff\xfe.bin") {
          // The two bytes that are not valid UTF-8 each come back as U+FFFD, which is three bytes
          // long.
          EXPECT_EQ(opened->Filename, "bad\xef\xbf\xbd\xef\xbf\xbd.bin");
        } else {
          EXPECT_EQ(opened->Filename, name);
        }
        // An empty signature object is left out of the bundle just like a missing one, so the
        // opener must report none in both cases.
        const bool carried = sig && !sig->empty();
        ASSERT_EQ(opened->Signature.has_value(), carried);
        // Numbers compare by value: 1 read back equals the 1.0 that went in.
        if (carried) {
          EXPECT_EQ(*opened->Signature, nlohmann::json::parse(sig->dump()));
        }
      }
    }
  }
}

TEST(BundleTest, ExactText) {
  auto sig = parseVrfyJSON(
      "{\"version\":\"2.0\",\"did\":\"did:web:a&b\",\"payload\":{\"fileSize\":3},\"proof\":{}}");
  auto frame = FrameBundle("a&b.txt", sig);
  ASSERT_TRUE(frame);
  // The prefix ends with the opening quote of content and the suffix starts with the closing one,
  // so the Base64 goes in as it is.
  EXPECT_EQ(frame->Prefix + "YWJj" + frame->Suffix,
            "{\"document\":{\"filename\":\"a\\u0026b.txt\",\"content\":\"YWJj\"},"
            "\"signature\":{\"did\":\"did:web:a\\u0026b\",\"payload\":{\"fileSize\":3},"
            "\"proof\":{},\"version\":\"2.0\"}}");
  // Without a signature the member is left out, not written as null.
  frame = FrameBundle("", std::nullopt);
  EXPECT_EQ(frame->Prefix + frame->Suffix, "{\"document\":{\"filename\":\"\",\"content\":\"\"}}");
}

// Filled by position. Nine of the ten values are strings, so swapping two string fields in Meta
// would still compile and put values under the wrong names.
Meta sampleMeta() {
  return Meta{"2.0",
              "X25519-HKDF-AES256GCM-v1",
              "did:web:sender.example",
              "sender-encrypt",
              "did:web:acme.example",
              "active-encrypt",
              "2025-03-05T14:07:09Z",
              "Q&A <1>.pdf",
              true,
              "alice@acme.example"};
}

TEST(MetaTest, ExactText) {
  Meta m = sampleMeta();
  EXPECT_EQ(EncodeMeta(m),
            "{\n"
            "  \"version\": \"2.0\",\n"
            "  \"algorithm\": \"X25519-HKDF-AES256GCM-v1\",\n"
            "  \"sender\": \"did:web:sender.example\",\n"
            "  \"senderKeyId\": \"sender-encrypt\",\n"
            "  \"recipient\": \"did:web:acme.example\",\n"
            "  \"recipientKeyId\": \"active-encrypt\",\n"
            "  \"timestamp\": \"2025-03-05T14:07:09Z\",\n"
            "  \"originalFile\": \"Q\\u0026A \\u003c1\\u003e.pdf\",\n"
            "  \"hasSignature\": true,\n"
            "  \"recipientEmail\": \"alice@acme.example\"\n"
            "}\n");
  // Only recipientEmail disappears when empty; sender and senderKeyId stay as empty strings.
  m.RecipientEmail.clear();
  m.Sender.clear();
  m.SenderKeyID.clear();
  m.HasSignature = false;
  EXPECT_EQ(EncodeMeta(m),
            "{\n"
            "  \"version\": \"2.0\",\n"
            "  \"algorithm\": \"X25519-HKDF-AES256GCM-v1\",\n"
            "  \"sender\": \"\",\n"
            "  \"senderKeyId\": \"\",\n"
            "  \"recipient\": \"did:web:acme.example\",\n"
            "  \"recipientKeyId\": \"active-encrypt\",\n"
            "  \"timestamp\": \"2025-03-05T14:07:09Z\",\n"
            "  \"originalFile\": \"Q\\u0026A \\u003c1\\u003e.pdf\",\n"
            "  \"hasSignature\": false\n"
            "}\n");
}

TEST(MetaTest, ReadsBack) {
  const Meta m = sampleMeta();
  auto back = json::Decode<Meta>(EncodeMeta(m));
  ASSERT_TRUE(back) << errors::Text(back.error());
  // Comparing the encoded texts covers the ten members in one check.
  EXPECT_EQ(EncodeMeta(*back), EncodeMeta(m));
  // Readers accept other letter case and ignore unknown members.
  auto loose = json::Decode<Meta>(R"({"VERSION":"2.0","hassignature":true,"extra":1})");
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->Version, "2.0");
  EXPECT_TRUE(loose->HasSignature);
}

TEST(OutputNamesTest, Paths) {
  struct {
    std::string input, out, enc, meta;
  } cases[] = {
      {"report.pdf", "", "report.pdf.enc", "report.pdf.meta"},
      {"a.txt", "", "a.txt.enc", "a.txt.meta"},
      {"a.txt", "result.enc", "result.enc", "result.meta"},
      {"a.txt", "result.bin", "result.bin", "result.bin.meta"},
      {"a.txt", "out/x.enc", "out/x.enc", "out/x.meta"},
      {"a.txt", "x.ENC", "x.ENC", "x.ENC.meta"},
      {"a.txt", ".enc", ".enc", ".meta"},
      {"a.txt", "a.txt", "a.txt", "a.txt.meta"},
  };
  // The metadata path follows the encrypted path, not the input. A final ".enc" is replaced, with
  // letter case mattering, and other names are kept whole with ".meta" added: "result.enc" gives
  // "result.meta", but "x.ENC" gives "x.ENC.meta".
  for (const auto& c : cases) {
    EXPECT_EQ(EncryptedPath(c.input, c.out), c.enc);
    EXPECT_EQ(MetadataPath(c.enc), c.meta);
  }
}

}  // namespace
}  // namespace sealwick::encryptor
