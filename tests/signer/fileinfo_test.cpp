#include "signer/fileinfo.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace sealwick::signer {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Every test sees the built-in table alone unless it installs its own
// registry file; the machine's /etc/mime.types never decides a result here.
class MIMETest : public ::testing::Test {
 protected:
  void SetUp() override { SetMIMETypesFile(""); }
  void TearDown() override { SetMIMETypesFile(""); }
};

TEST_F(MIMETest, BuiltinTable) {
  struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"Report.PDF", "application/pdf"},
      {"page.html", "text/html"},
      {"README", "application/octet-stream"},
      {"data.xyz", "application/octet-stream"},
      {"archive.tar.gz", "application/gzip"},
      {"slides.PPTX", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"photo.pjpeg", "image/jpeg"},
      {"script.mjs", "text/javascript"},
      {"notes.text", "text/plain"},
      {"dir.pdf/README", "application/octet-stream"},
      {"dir.pdf\\README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {".json", "application/json"},
  };
  for (auto& c : cases) EXPECT_EQ(detectMIME(c.name), c.want) << c.name;
}

TEST_F(MIMETest, RegistryExtendsAndOverrides) {
  TempDir dir;
  WriteFile(dir / "mime.types",
            "# comment line\n"
            "application/x-custom\t\tcust   # trailing comment ignored\n"
            "application/xml  xml xsl\n"
            "text/plain; charset=us-ascii  js log\n"
            "text/markdown md MarkDown\n"
            "lonelytype\n");
  SetMIMETypesFile((dir / "mime.types").string());
  struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"a.cust", "application/x-custom"},
      {"a.xml", "application/xml"},  // overrides text/xml
      {"a.js", "text/javascript"},   // a registered text/plain for .js is ignored
      {"a.log", "text/plain"},       // parameters dropped
      {"a.MD", "text/markdown"},
      {"a.markdown", "text/markdown"},
      {"a.pdf", "application/pdf"},  // untouched entries stay
      {"a.trailing", "application/octet-stream"},
  };
  for (auto& c : cases) EXPECT_EQ(detectMIME(c.name), c.want) << c.name;
}

TEST_F(MIMETest, MissingRegistryFallsBackToTable) {
  SetMIMETypesFile("/nonexistent/mime.types");
  EXPECT_EQ(detectMIME("x.csv"), "text/csv");
}

TEST(RecordedNameTest, LastElement) {
  struct {
    const char* path;
    const char* override;
    const char* want;
  } cases[] = {
      {"/docs/report.pdf", "", "report.pdf"},
      {"docs\\a.txt", "", "a.txt"},
      {"/docs/report.pdf", "mail\\attachment.pdf", "attachment.pdf"},
      {"/docs/report.pdf", "x/y/", "y"},
      {"plain", "", "plain"},
      {"/docs/dir//", "", "dir"},
  };
  for (auto& c : cases) EXPECT_EQ(recordedName(c.path, c.override), c.want) << c.path;
}

TEST(TimestampTest, SixDigitsTruncated) {
  using namespace std::chrono;
  auto t = sys_days{year{2024} / 3 / 5} + hours{8} + minutes{9} + seconds{10} + nanoseconds{123999};
  EXPECT_EQ(formatTimestamp(time_point_cast<system_clock::duration>(t)),
            "2024-03-05T08:09:10.000123Z");
  auto whole = sys_days{year{2026} / 12 / 31} + hours{23} + minutes{59} + seconds{59};
  EXPECT_EQ(formatTimestamp(time_point_cast<system_clock::duration>(whole)),
            "2026-12-31T23:59:59.000000Z");
}

TEST(StatFileTest, SizeAndError) {
  TempDir dir;
  WriteFile(dir / "f", std::string(1234, 'x'));
  EXPECT_EQ(*statFile((dir / "f").string()), 1234);
  auto missing = statFile((dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::Text(missing.error()), "No such file or directory");
}

}  // namespace
}  // namespace sealwick::signer
