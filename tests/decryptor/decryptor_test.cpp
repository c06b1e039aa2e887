// SPDX-License-Identifier: Apache-2.0
// The recipient's library side without a network: the streaming opener
// against the fixtures' independent one, the bundle reader against a JSON
// parser however its input is split, and Open's outputs on disk.
#include "decryptor/decryptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "crypto/encrypt.h"
#include "crypto/open.h"
#include "encoding/base64.h"
#include "testkit/files.h"
#include "testkit/opener.h"
#include "text/format.h"
#include "vrfy/canonical.h"
#include "vrfy/document.h"

namespace sealwick::decryptor {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Hands out its data a few bytes at a time.
class TrickleSource final : public Source {
 public:
  TrickleSource(std::string_view data, size_t step) : data_(data), step_(step) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    const size_t n = std::min({buf.size(), data_.size(), step_});
    std::memcpy(buf.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  size_t step_;
};

// A source that fails at its end, as an envelope whose tag does not match.
class FailingSource final : public Source {
 public:
  explicit FailingSource(std::string_view data) : inner_(data) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    auto n = inner_.Read(buf);
    if (n && *n == 0) return errors::Fail(errors::New("authentication tag mismatch"));
    return n;
  }

 private:
  MemorySource inner_;
};

struct Read {
  std::expected<Bundle, BundleError> bundle;
  std::string content;
};

Read readBundle(Source& source) {
  Read out;
  out.bundle = ReadBundle(
      source,
      [&](std::span<const uint8_t> b) -> errors::Status {
        out.content.append(reinterpret_cast<const char*>(b.data()), b.size());
        return {};
      },
      vrfy::kMaxSidecarSize);
  return out;
}

TEST(OpenerTest, OpensWhatTheSealerSealsAndNothingChanged) {
  const auto pair = testkit::NewX25519KeyPair();
  for (size_t size : {0, 1, 15, 16, 17, 4095, 70000}) {
    const std::string plain = randomBytes(size, static_cast<uint32_t>(size));
    auto sealed = crypto::Encrypt(vrfy::BytesOf(plain), pair.PublicKey);
    ASSERT_TRUE(sealed.has_value());
    std::vector<uint8_t> e = *sealed;
    auto open = [&](std::vector<uint8_t> env) -> std::optional<std::string> {
      auto o =
          crypto::Opener::New(pair.PrivateKey, std::span(env).first<crypto::kEnvelopeHeaderSize>());
      if (!o) return std::nullopt;
      std::vector<uint8_t> body(env.begin() + crypto::kEnvelopeHeaderSize, env.end() - 16);
      // In uneven pieces, in place.
      for (size_t at = 0; at < body.size();) {
        const size_t n = std::min<size_t>(body.size() - at, 1 + at % 977);
        if (!o->Update(std::span(body).subspan(at, n), body.data() + at)) return std::nullopt;
        at += n;
      }
      if (!o->Final(std::span(env).last<crypto::kTagSize>())) return std::nullopt;
      return std::string(body.begin(), body.end());
    };
    auto opened = open(e);
    ASSERT_TRUE(opened.has_value()) << size;
    EXPECT_EQ(*opened, plain);
    // The fixtures' opener, written apart from the library, agrees.
    EXPECT_EQ(testkit::OpenEnvelope(std::string(e.begin(), e.end()), pair.PrivateKey), plain);
    for (size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{43}, e.size() / 2, e.size() - 1}) {
      std::vector<uint8_t> changed = e;
      changed[at] ^= 0x01;
      EXPECT_FALSE(open(changed).has_value()) << "byte " << at << " of " << e.size();
    }
  }
}

TEST(BundleTest, SameOutcomeHoweverTheInputIsSplit) {
  const std::string content = randomBytes(100000, 7);
  const std::string b64 = encoding::Base64Encode(vrfy::BytesOf(content));
  const std::string good = R"({"document":{"filename":"r\u00e9sum\u00e9 \"1\".txt","content":")" +
                           b64 + R"("},"signature":{"n":9007199254740993,"a":[{},[]]}} )";
  for (size_t step : {1, 2, 3, 7, 64, 4096, 1 << 20}) {
    TrickleSource source(good, step);
    const Read r = readBundle(source);
    ASSERT_TRUE(r.bundle.has_value()) << step << ": " << errors::Text(r.bundle.error().Err);
    EXPECT_EQ(r.bundle->Filename, "r\xc3\xa9sum\xc3\xa9 \"1\".txt");
    EXPECT_EQ(r.content, content);
    EXPECT_EQ(r.bundle->ContentSize, content.size());
    // The signature as sealed, its numbers as written.
    EXPECT_EQ(r.bundle->Signature, R"({"n":9007199254740993,"a":[{},[]]})");
  }
}

TEST(BundleTest, RefusesWhatIsNotExactlyABundle) {
  const struct {
    std::string text, error;
  } cases[] = {
      {"", "the bundle ends inside the bundle"},
      {"[]", "expected '{' in the bundle"},
      {R"({})", "the bundle has no \"document\""},
      {R"({"document":{"filename":"a"}})", "lacks \"filename\" or \"content\""},
      {R"({"document":{"filename":"a","content":"","x":1}})", "\"x\" that is not part of"},
      {R"({"document":{"filename":"a","filename":"b","content":""}})", "member \"filename\" twice"},
      {R"({"document":{"filename":"a","content":"YQ="}})", "Base64 is cut short"},
      {R"({"document":{"filename":"a","content":"YR=="}})", "stray bits"},
      {R"({"document":{"filename":"a","content":"YQ==YQ=="}})", "after its padding"},
      {R"({"document":{"filename":"a","content":"Y Q=="}})", "not Base64"},
      {R"({"document":{"filename":"\ud800","content":""}})", "lone surrogate"},
      {"{\"document\":{\"filename\":\"\xff\",\"content\":\"\"}}", "is not UTF-8"},
      {"{\"document\":{\"filename\":\"a\x01\",\"content\":\"\"}}", "a control character"},
      {R"({"document":{"filename":"a","content":""}} x)", "more after its end"},
      {R"({"document":{"filename":"a","content":""},"signature":{"a":1,"a":2}})", "not JSON"},
      {R"({"document":{"filename":"a","content":""},"signature":"x"})", "not an object"},
      {R"({"document":{"filename":")" + std::string(5000, 'a') + R"(","content":""}})",
       "longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    MemorySource source(c.text);
    const Read r = readBundle(source);
    ASSERT_FALSE(r.bundle.has_value()) << c.text;
    EXPECT_EQ(r.bundle.error().Where, BundleError::From::kBundle);
    EXPECT_NE(errors::Text(r.bundle.error().Err).find(c.error), std::string::npos)
        << c.text << ": " << errors::Text(r.bundle.error().Err);
  }
}

TEST(BundleTest, ASourceThatFailsAtItsEndIsReportedAsSuch) {
  // Garbage and a good bundle alike: what counts is the envelope's verdict.
  for (const std::string& text :
       {std::string("\x13garbage"), std::string(R"({"document":{"filename":"a","content":""}})")}) {
    FailingSource source(text);
    const Read r = readBundle(source);
    ASSERT_FALSE(r.bundle.has_value());
    EXPECT_EQ(r.bundle.error().Where, BundleError::From::kSource);
    EXPECT_EQ(errors::Text(r.bundle.error().Err), "authentication tag mismatch");
  }
}

TEST(BundleTest, PlainNames) {
  // The zero width non-joiner and joiner stay: a Persian word, an emoji family.
  for (const char* name :
       {"report.pdf", "r\xc3\xa9sum\xc3\xa9.txt", "a b", "a.",
        "\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xae\xd9\x88\xd8\xa7\xd9\x87\xd9\x85.txt",
        "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7.png"})
    EXPECT_TRUE(PlainName(name)) << name;
  for (const char* name :
       {"", ".", "..", "...", ".hidden", ".bashrc", "a/b", "a\\b", "/etc/passwd", "a\x1b", "a\x7f",
        "a\xc2\x9b", "a\xe2\x80\xae", "a\xe2\x81\xa6", "\xff", "a\n",
        // zero width space, LRM, RLM, ALM, line and paragraph separators, BOM
        "a\xe2\x80\x8b.txt", "a\xe2\x80\x8e.txt", "a\xe2\x80\x8f.txt", "a\xd8\x9c.txt",
        "a\xe2\x80\xa8.txt", "a\xe2\x80\xa9.txt",
        "\xef\xbb\xbf"
        "a.txt"})
    EXPECT_FALSE(PlainName(name)) << name;
}

TEST(OpenTest, WritesWholeOrNothing) {
  TempDir dir;
  const auto pair = testkit::NewX25519KeyPair();
  const std::string bundle =
      R"({"document":{"filename":"memo.txt","content":"aGk="},"signature":{"did":"x"}})";
  auto sealed = crypto::Encrypt(vrfy::BytesOf(bundle), pair.PublicKey);
  const fs::path envelope = dir / "memo.enc";
  WriteFile(envelope, std::string(sealed->begin(), sealed->end()));

  Request r;
  r.Envelope = envelope.string();
  r.Key = pair.PrivateKey;
  r.KeyName = "the key";
  auto opened = Open(r);
  ASSERT_TRUE(opened.has_value()) << errors::Text(opened.error());
  EXPECT_TRUE(opened->Bundle);
  EXPECT_EQ(ReadFile(dir / "memo.txt"), "hi");
  EXPECT_EQ(ReadFile(dir / "memo.txt.vrfy"), "{\"did\":\"x\"}\n");
  EXPECT_EQ(opened->DocumentSize, 2u);
  EXPECT_EQ(opened->DocumentSHA256,
            "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4");

  // Cut short: nothing new, nothing left behind.
  fs::remove(dir / "memo.txt");
  fs::remove(dir / "memo.txt.vrfy");
  std::string cut = ReadFile(envelope);
  cut.pop_back();
  WriteFile(envelope, cut);
  auto failed = Open(r);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(errors::Text(failed.error()).find("cannot open "), std::string::npos);
  std::map<std::string, int> left;
  for (const auto& e : fs::directory_iterator(dir.path())) ++left[e.path().filename()];
  EXPECT_EQ(left, (std::map<std::string, int>{{"memo.enc", 1}}));
}

// An envelope longer than GCM can have sealed is refused by its size before
// anything is staged or decrypted, though its header opens with the key;
// one at the limit goes on to be opened (and fails there: its header is
// zeros, no key). Sparse files: no byte past the header is written.
TEST(OpenTest, AnEnvelopeOverTheGCMLimitIsRefusedByItsSize) {
  TempDir dir;
  const auto pair = testkit::NewX25519KeyPair();
  auto sealed = crypto::Encrypt(vrfy::BytesOf("x"), pair.PublicKey);
  const std::string header(sealed->begin(), sealed->begin() + crypto::kEnvelopeHeaderSize);
  const fs::path envelope = dir / "huge.enc";
  struct Case {
    uint64_t size;
    bool tooLarge;
  } cases[] = {{kMaxEnvelopeSize, false}, {kMaxEnvelopeSize + 1, true}, {uint64_t{1} << 40, true}};
  for (const Case& c : cases) {
    for (const Mode kind : {Mode::kAuto, Mode::kRaw}) {
      for (const std::string out : {"", "-"}) {
        SCOPED_TRACE(std::to_string(c.size) + (kind == Mode::kRaw ? " raw " : " ") + out);
        WriteFile(envelope, c.tooLarge ? header : "");
        std::error_code ec;
        fs::resize_file(envelope, c.size, ec);
        if (ec) GTEST_SKIP() << "no sparse file of " << c.size << " bytes here: " << ec.message();
        Request r;
        r.Envelope = envelope.string();
        r.Key = pair.PrivateKey;
        r.KeyName = "the key";
        r.Kind = kind;
        r.Out = out;
        r.ScratchDir = (dir / "no-scratch-here").string();
        auto opened = Open(r);
        ASSERT_FALSE(opened.has_value());
        const std::string text = errors::Text(opened.error());
        const std::string refusal =
            text::Format("%s is %d bytes, more than an envelope holds (at most %d)", r.Envelope,
                         c.size, kMaxEnvelopeSize);
        if (c.tooLarge) {
          EXPECT_EQ(text, refusal);
        } else {
          EXPECT_TRUE(text.starts_with("cannot open " + r.Envelope)) << text;
        }
        std::map<std::string, int> left;
        for (const auto& e : fs::directory_iterator(dir.path())) ++left[e.path().filename()];
        EXPECT_EQ(left, (std::map<std::string, int>{{"huge.enc", 1}}));
      }
    }
  }
}

// Every output name is examined without following a link: a link to a
// device, to another file or to nothing is refused by its name, with or
// without force, and is left as it was; nothing is written where it leads.
TEST(OpenTest, RefusesLinksAtEveryOutput) {
  const auto pair = testkit::NewX25519KeyPair();
  const std::string bundle =
      R"({"document":{"filename":"memo.txt","content":"aGk="},"signature":{"did":"x"}})";
  auto sealed = crypto::Encrypt(vrfy::BytesOf(bundle), pair.PublicKey);
  ASSERT_TRUE(sealed);
  const struct {
    const char* Link;  // the output name that is a link
    const char* Out;   // the request's Out ("" for beside the envelope)
    Mode Kind;
  } outputs[] = {
      {"memo.txt", "", Mode::kAuto},
      {"memo.txt.vrfy", "", Mode::kAuto},
      {"out.txt", "out.txt", Mode::kAuto},
      {"out.txt.vrfy", "out.txt", Mode::kAuto},
      {"memo", "", Mode::kRaw},
      {"out.bin", "out.bin", Mode::kRaw},
  };
  for (const auto& o : outputs) {
    for (const std::string target : {"/dev/null", "other.txt", "missing.txt"}) {
      for (const bool force : {false, true}) {
        SCOPED_TRACE(std::string(o.Link) + " -> " + target + (force ? ", --force" : ""));
        TempDir dir;
        WriteFile(dir / "memo.enc", std::string(sealed->begin(), sealed->end()));
        WriteFile(dir / "other.txt", "keep");
        fs::create_symlink(target, dir / o.Link);
        std::map<std::string, std::string> before;
        for (const auto& e : fs::directory_iterator(dir.path())) before[e.path().filename()] = "";

        Request r;
        r.Envelope = (dir / "memo.enc").string();
        r.Key = pair.PrivateKey;
        r.KeyName = "the key";
        r.Out = *o.Out == '\0' ? "" : (dir / o.Out).string();
        r.Force = force;
        r.Kind = o.Kind;
        auto opened = Open(r);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(errors::Text(opened.error()),
                  (dir / o.Link).string() +
                      " is a symbolic link; it is neither replaced nor written through");
        EXPECT_TRUE(fs::is_symlink(dir / o.Link));
        EXPECT_EQ(fs::read_symlink(dir / o.Link), target);
        EXPECT_EQ(ReadFile(dir / "other.txt"), "keep");
        std::map<std::string, std::string> after;
        for (const auto& e : fs::directory_iterator(dir.path())) after[e.path().filename()] = "";
        EXPECT_EQ(after, before);
      }
    }
  }
}

// A name that another program takes after the check and before the commit
// is not renamed over: without force the commit fails on it, and a document
// whose sidecar could not take its name goes again; with force a link
// there is still refused.
TEST(OpenTest, ANameTakenBeforeTheCommitIsKept) {
  const auto pair = testkit::NewX25519KeyPair();
  const std::string bundle =
      R"({"document":{"filename":"memo.txt","content":"aGk="},"signature":{"did":"x"}})";
  auto sealed = crypto::Encrypt(vrfy::BytesOf(bundle), pair.PublicKey);
  ASSERT_TRUE(sealed);
  const struct {
    const char* Taken;
    bool Link;
    bool Force;
    const char* Error;  // after the name
  } cases[] = {
      {"memo.txt", false, false, " exists; --force replaces it"},
      {"memo.txt.vrfy", false, false, " exists; --force replaces it"},
      {"memo.txt", true, true, " is a symbolic link; it is neither replaced nor written through"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Taken);
    TempDir dir;
    WriteFile(dir / "memo.enc", std::string(sealed->begin(), sealed->end()));
    Request r;
    r.Envelope = (dir / "memo.enc").string();
    r.Key = pair.PrivateKey;
    r.KeyName = "the key";
    r.Force = c.Force;
    r.BeforeCommit = [&] {
      if (c.Link)
        fs::create_symlink("other.txt", dir / c.Taken);
      else
        WriteFile(dir / c.Taken, "theirs");
    };
    auto opened = Open(r);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(errors::Text(opened.error()), (dir / c.Taken).string() + c.Error);
    std::map<std::string, int> left;
    for (const auto& e : fs::directory_iterator(dir.path())) ++left[e.path().filename()];
    EXPECT_EQ(left, (std::map<std::string, int>{{"memo.enc", 1}, {c.Taken, 1}}));
    if (c.Link)
      EXPECT_EQ(fs::read_symlink(dir / c.Taken), "other.txt");
    else
      EXPECT_EQ(ReadFile(dir / c.Taken), "theirs");
  }
}

}  // namespace
}  // namespace sealwick::decryptor
