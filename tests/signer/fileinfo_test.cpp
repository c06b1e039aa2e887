// SPDX-License-Identifier: Apache-2.0
#include "signer/fileinfo.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace sealwick::signer {
namespace {

using testkit::TempDir;
using testkit::WriteFile;

// Every test uses the built-in table alone unless it loads its own registry
// file; the machine's /etc/mime.types never decides a result here.
TEST(MIMETest, BuiltinTable) {
  const MIMETypes types;
  // The extension is what follows the last dot of the last path element, compared without regard
  // to case. "archive.tar.gz" is therefore looked up as "gz", and the dot in "dir.pdf/README" does
  // not count because it stands before a separator, either slash being one. A missing, empty or
  // unlisted extension gives application/octet-stream.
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
  for (auto& c : cases) EXPECT_EQ(types.Detect(c.name), c.want) << c.name;
}

TEST(MIMETest, RegistryExtendsAndOverrides) {
  TempDir dir;
  // A registry line is a type followed by its extensions, split by tabs or spaces. Text after '#'
  // is dropped, which the lookup of "a.trailing" checks, and a type with no extension must not
  // make the load fail.
  WriteFile(dir / "mime.types",
            "# comment line\n"
            "application/x-custom\t\tcust   # trailing comment ignored\n"
            "application/xml  xml xsl\n"
            "text/plain; charset=us-ascii  js log\n"
            "text/markdown md MarkDown\n"
            "lonelytype\n");
  const MIMETypes types = MIMETypes::Load((dir / "mime.types").string());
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
  for (auto& c : cases) EXPECT_EQ(types.Detect(c.name), c.want) << c.name;
  // The built-in table itself is untouched by a loaded registry.
  EXPECT_EQ(MIMETypes().Detect("a.xml"), "text/xml");
}

TEST(MIMETest, MissingRegistryFallsBackToTable) {
  // Load reports no error for a file it can't open; the caller gets a usable table.
  EXPECT_EQ(MIMETypes::Load("/nonexistent/mime.types").Detect("x.csv"), "text/csv");
}

TEST(RecordedNameTest, LastElement) {
  // A non-empty override replaces the path before the last element is taken. Trailing separators
  // are dropped first, so "x/y/" gives "y" and "/docs/dir//" gives "dir", not an empty name.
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

}  // namespace
}  // namespace sealwick::signer
