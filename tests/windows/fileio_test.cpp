// SPDX-License-Identifier: Apache-2.0
// The Windows file layer under the cases Linux never meets: names that only
// UTF-16 carries, paths beyond MAX_PATH, a file another program holds open,
// a directory entry whose name is not valid UTF-16. Windows-only: built in
// the Windows test build alone, run under wine.
#include "fileio/fileio.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "text/utf16.h"

namespace sealwick::fileio {
namespace {

namespace fs = std::filesystem;

std::wstring wide(const std::string& s) {
  auto w = text::Utf8ToUtf16(s);
  return w ? std::wstring(w->begin(), w->end()) : std::wstring();
}

// A fresh directory under the system's temporary folder, removed afterwards.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, base), 0u);
    dir_ = fs::path(base) / (L"sealwick-win-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetTickCount64()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(L"\\\\?\\" + dir_.wstring(), ec);
  }

  std::string dir() const { return dir_.u8string().empty() ? "" : utf8(dir_.wstring()); }
  static std::string utf8(const std::wstring& w) {
    return text::Utf16ToUtf8(
               std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()))
        .value_or("");
  }
  // The names in the directory as Windows spells them.
  std::vector<std::wstring> namesOnDisk(const std::wstring& in) const {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((in + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      std::wstring n = fd.cFileName;
      if (n != L"." && n != L"..") out.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
  }

  fs::path dir_;
};

TEST_F(WindowsFiles, NonAsciiNamesKeepTheirCharacters) {
  const std::string name =
      "\xC3\x9C"
      "berweisung-\xE6\x9D\xB1\xE4\xBA\xAC.pdf";  // Überweisung-東京.pdf
  const std::string path = JoinPath(dir(), name + ".vrfy");
  auto w = AtomicWriter::Create(path);
  ASSERT_TRUE(w) << errors::Text(w.error());
  ASSERT_TRUE(w->Write(std::string_view("{}\n")));
  ASSERT_TRUE(w->Commit());

  EXPECT_EQ(namesOnDisk(dir_.wstring()), std::vector<std::wstring>{wide(name + ".vrfy")});
  auto listed = ListFiles(dir());
  EXPECT_EQ(listed, std::vector<std::string>{name + ".vrfy"});
  auto back = ReadAll(path, 1024);
  ASSERT_TRUE(back) << errors::Text(back.error());
  EXPECT_EQ(*back, "{}\n");
}

TEST_F(WindowsFiles, PathsBeyondMaxPathWork) {
  std::string deep = dir();
  while (deep.size() < 300) deep = JoinPath(deep, std::string(40, 'd'));
  ASSERT_TRUE(MakeDirs(deep, 0755));
  const std::string path = JoinPath(deep, std::string(60, 'f') + ".txt.vrfy");
  ASSERT_GT(path.size(), 260u);
  auto w = AtomicWriter::Create(path);
  ASSERT_TRUE(w) << errors::Text(w.error());
  ASSERT_TRUE(w->Write(std::string_view("long")));
  ASSERT_TRUE(w->Commit());
  auto back = ReadAll(path, 1024);
  ASSERT_TRUE(back) << errors::Text(back.error());
  EXPECT_EQ(*back, "long");
  auto info = Info(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Size, 4);
  EXPECT_EQ(ListFiles(deep).size(), 1u);
}

TEST_F(WindowsFiles, AFileHeldByAnotherProgramIsAClearErrorAndStaysWhole) {
  const std::string path = JoinPath(dir(), "held.pdf.vrfy");
  {
    auto w = AtomicWriter::Create(path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write(std::string_view("old")));
    ASSERT_TRUE(w->Commit());
  }
  // Held without any sharing, as an editor with the file open might.
  HANDLE held = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  errors::Status st;
  {
    auto w = AtomicWriter::Create(path);
    if (!w) {
      st = errors::Fail(w.error());
    } else {
      ASSERT_TRUE(w->Write(std::string_view("new content")));
      st = w->Commit();
    }
  }
  CloseHandle(held);
  ASSERT_FALSE(st);
  EXPECT_NE(errors::Text(st.error()).find("in use by another program"), std::string::npos)
      << errors::Text(st.error());
  // The old file whole, no temporary file beside it.
  auto back = ReadAll(path, 1024);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "old");
  EXPECT_EQ(namesOnDisk(dir_.wstring()), std::vector<std::wstring>{L"held.pdf.vrfy"});
}

TEST_F(WindowsFiles, ANameThatIsNotUtf16IsReportedNotMangled) {
  // A lone surrogate: a name Windows allows and Unicode does not.
  const std::wstring bad = dir_.wstring() + L"\\bad-" + std::wstring(1, wchar_t(0xD800)) + L".txt";
  HANDLE h = CreateFileW(bad.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Wine keeps names as UTF-8 on the Linux file system, which has no
    // spelling for a lone surrogate.
    GTEST_SKIP() << "the file system refuses the name itself (under wine: names are stored "
                    "as UTF-8, which cannot hold a lone surrogate)";
  }
  CloseHandle(h);
  auto d = Dir::Open(dir());
  ASSERT_TRUE(d);
  std::vector<Dir::Entry> entries;
  auto st = d->List(&entries);
  EXPECT_FALSE(st);
  for (const auto& e : entries) EXPECT_EQ(e.Name.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(WindowsText, InvalidUtf8NamesAreRefusedAtTheBoundary) {
  auto r = AtomicWriter::Create(std::string("bad-\xFF.txt"));
  ASSERT_FALSE(r);
  EXPECT_NE(errors::Text(r.error()).find("not valid Unicode"), std::string::npos);
}

}  // namespace
}  // namespace sealwick::fileio
