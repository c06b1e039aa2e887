// SPDX-License-Identifier: Apache-2.0
// Windows implementations of the file helpers, through the wide (UTF-16) API
// only: names are UTF-8 inside the programs and converted at each call, a
// name that is not valid UTF-8 or UTF-16 is an error rather than a guess,
// and long paths take the \\?\ form.
//
// Where Windows differs from the POSIX build:
//   - A directory handle (Dir) is opened without FILE_SHARE_DELETE, so the
//     directory cannot be renamed, removed or replaced while it is held;
//     names are then looked up by path. A swap the Linux build survives is
//     refused here instead.
//   - There is no nameless temporary file: AtomicWriter writes a
//     hidden-by-name ".<name>.tmp-XXXXXXXX" beside the target, flushes it
//     (FlushFileBuffers) and moves it over the target with
//     MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which
//     also makes the directory entry durable. The temporary file is marked
//     for deletion while it is written, so a program killed then leaves
//     nothing (Windows deletes it as its handle closes); the mark is taken
//     back just before the move, and only a kill between those two steps
//     can leave the temporary name.
//   - Permission bits are made up from the security descriptor: owner
//     read/write, and read for group and others when the DACL lets anyone
//     but the owner, SYSTEM and Administrators read the file.
//   - Files are opened with FILE_SHARE_READ | FILE_SHARE_WRITE |
//     FILE_SHARE_DELETE, so other readers (and the rename of a sidecar over
//     a file being read) are let in; a file another program holds
//     exclusively is "in use by another program".
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "fileio/fileio.h"
#include "fileio/internal.h"
#include "text/utf16.h"

namespace sealwick::fileio {

namespace {

// The texts of the POSIX build for the same faults, so messages read alike.
errors::Error errnoError(int code) {
  const char* text = nullptr;
  switch (code) {
    case ENOENT:
      text = "No such file or directory";
      break;
    case EACCES:
      text = "Permission denied";
      break;
    case EEXIST:
      text = "File exists";
      break;
    case ENOTDIR:
      text = "Not a directory";
      break;
    case EISDIR:
      text = "Is a directory";
      break;
    case ENOSPC:
      text = "No space left on device";
      break;
    case EBUSY:
      text = "the file is in use by another program";
      break;
    case ECANCELED:
      text = "Operation canceled";
      break;
    case EINVAL:
      text = "Invalid argument";
      break;
    case EILSEQ:
      text = "file name is not valid Unicode";
      break;
    case ELOOP:
      text = "Too many levels of symbolic links";
      break;
    case ENAMETOOLONG:
      text = "File name too long";
      break;
    case EBADF:
      text = "Bad file descriptor";
      break;
    default:
      text = "Input/output error";
      break;
  }
  return std::make_shared<errors::SystemError>(code, text);
}

int errnoOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

errors::Error lastError() {
  return errnoError(errnoOf(GetLastError()));
}

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

std::optional<std::wstring> widen(std::string_view s) {
  auto w = text::Utf8ToUtf16(s);
  if (!w) return std::nullopt;
  return std::wstring(w->begin(), w->end());
}

std::optional<std::string> narrow(std::wstring_view s) {
  return text::Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

// A path for the wide API: backslashes, and the \\?\ form when it is long,
// since MAX_PATH (260) still limits the plain form on most machines.
errors::Result<std::wstring> winPath(const std::string& path) {
  auto w = widen(path);
  if (!w) return errors::Fail(errnoError(EILSEQ));
  std::wstring p = std::move(*w);
  std::replace(p.begin(), p.end(), L'/', L'\\');
  if (p.empty()) p = L".";
  if (p.size() < 240 || p.starts_with(L"\\\\?\\")) return p;
  DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (n == 0) return errors::Fail(lastError());
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
  if (n == 0) return errors::Fail(lastError());
  full.resize(n);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE asHandle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

std::intptr_t fromHandle(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

bool isDirectoryPath(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void OwnedFd::Reset(std::intptr_t fd) {
  if (fd_ != kNone) CloseHandle(asHandle(fd_));
  fd_ = fd;
}

errors::Status OwnedFd::Close() {
  if (fd_ == kNone) return {};
  if (!CloseHandle(asHandle(Release()))) return errors::Fail(lastError());
  return {};
}

struct Dir::Handle {
  OwnedFd h;
  std::string path;
  Handle(HANDLE handle, std::string p) : h(fromHandle(handle)), path(std::move(p)) {}
};

namespace {

// The path of name within dir: names are looked up by path on Windows.
std::string pathIn(const Dir& dir, const std::string& name) {
  return dir.IsOpen() ? JoinPath(dir.Path(), name) : name;
}

errors::Result<HANDLE> openDirectory(const std::string& path, bool noLink) {
  auto p = winPath(path);
  if (!p) return errors::Fail(p.error());
  // No FILE_SHARE_DELETE: the directory keeps its name while it is held.
  HANDLE h = CreateFileW(p->c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (noLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return errors::Fail(lastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    auto err = lastError();
    CloseHandle(h);
    return errors::Fail(err);
  }
  int fault = 0;
  if (noLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) fault = ELOOP;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) fault = ENOTDIR;
  if (fault != 0) {
    CloseHandle(h);
    return errors::Fail(errnoError(fault));
  }
  return h;
}

}  // namespace

errors::Result<Dir> Dir::Open(const std::string& path) {
  auto h = openDirectory(path, false);
  if (!h) return errors::Fail(h.error());
  return Dir(std::make_shared<const Handle>(*h, path));
}

errors::Result<Dir> Dir::OpenChild(const std::string& name) const {
  const std::string path = pathIn(*this, name);
  auto h = openDirectory(path, true);
  if (!h) return errors::Fail(h.error());
  return Dir(std::make_shared<const Handle>(*h, path));
}

const std::string& Dir::Path() const {
  static const std::string none;
  return handle_ ? handle_->path : none;
}

std::intptr_t Dir::descriptor() const {
  return handle_ ? handle_->h.Get() : OwnedFd::kNone;
}

namespace {

// Calls visit(name, attributes) for each entry of dir but "." and "..";
// a name that is not valid UTF-16 is skipped and reported at the end.
template <class F>
errors::Status forEachEntry(const std::string& dir, F visit) {
  auto p = winPath(dir.empty() ? std::string(".") : dir);
  if (!p) return errors::Fail(p.error());
  std::wstring pattern = *p;
  if (!pattern.empty() && !isSeparator(pattern.back())) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return errors::Fail(lastError());
  bool badName = false;
  do {
    std::wstring_view w = data.cFileName;
    if (w == L"." || w == L"..") continue;
    auto name = narrow(w);
    if (!name) {
      badName = true;
      continue;
    }
    visit(*name, data.dwFileAttributes);
  } while (FindNextFileW(find, &data));
  const DWORD err = GetLastError();
  FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return errors::Fail(errnoError(errnoOf(err)));
  if (badName) return errors::Fail(errnoError(EILSEQ));
  return {};
}

}  // namespace

errors::Status Dir::List(std::vector<Entry>* out) const {
  return forEachEntry(Path(), [&](const std::string& name, DWORD attributes) {
    Kind kind = Kind::kOther;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      kind = Kind::kDirectory;
    }
    out->push_back({name, kind});
  });
}

errors::Result<File> File::Open(const std::string& path, bool nonBlocking) {
  return OpenAt(Dir(), path, nonBlocking);
}

errors::Result<File> File::OpenAt(const Dir& dir, const std::string& name, bool) {
  auto p = winPath(pathIn(dir, name));
  if (!p) return errors::Fail(p.error());
  HANDLE h = CreateFileW(p->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // A directory opened as a file is refused as access denied.
    if (err == ERROR_ACCESS_DENIED && isDirectoryPath(*p)) return errors::Fail(errnoError(EISDIR));
    return errors::Fail(errnoError(errnoOf(err)));
  }
  return File(fromHandle(h));
}

namespace {
errors::Result<std::intptr_t> duplicateStd(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return errors::Fail(errnoError(EBADF));
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return errors::Fail(lastError());
  return fromHandle(copy);
}
}  // namespace

errors::Result<File> File::StandardInput() {
  auto h = duplicateStd(STD_INPUT_HANDLE);
  if (!h) return errors::Fail(h.error());
  return File(*h);
}

errors::Result<File> File::StandardOutput() {
  auto h = duplicateStd(STD_OUTPUT_HANDLE);
  if (!h) return errors::Fail(h.error());
  return File(*h);
}

errors::Result<size_t> File::Read(std::span<uint8_t> buf) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
  if (!ReadFile(asHandle(fd_.Get()), buf.data(), want, &n, nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return size_t{0};
    return errors::Fail(errnoError(errnoOf(err)));
  }
  return static_cast<size_t>(n);
}

namespace {
std::mt19937_64& nameSource();
}  // namespace

// The nearest Windows has to a nameless file: a hidden temporary file that
// the system deletes when its last handle closes, shared with nobody.
errors::Result<File> File::Scratch(const std::string& dir) {
  const std::string where = dir.empty() ? "." : dir;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx",
                  static_cast<unsigned long long>(nameSource()()));
    auto p = winPath(JoinPath(where, std::string(".sealwick-scratch-") + suffix));
    if (!p) return errors::Fail(p.error());
    HANDLE h = CreateFileW(
        p->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return File(reinterpret_cast<std::intptr_t>(h));
    if (GetLastError() != ERROR_FILE_EXISTS) return errors::Fail(lastError());
  }
  return errors::Fail(errnoError(EEXIST));
}

errors::Status File::Write(std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(asHandle(fd_.Get()), data.data(), chunk, &n, nullptr)) {
      return errors::Fail(lastError());
    }
    data.remove_prefix(n);
  }
  return {};
}

errors::Status File::Rewind() {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(asHandle(fd_.Get()), zero, nullptr, FILE_BEGIN)) {
    return errors::Fail(lastError());
  }
  return {};
}

int64_t File::SizeHint() const {
  LARGE_INTEGER size{};
  if (GetFileType(asHandle(fd_.Get())) != FILE_TYPE_DISK ||
      !GetFileSizeEx(asHandle(fd_.Get()), &size)) {
    return -1;
  }
  return size.QuadPart;
}

bool File::IsStream() const {
  const DWORD type = GetFileType(asHandle(fd_.Get()));
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

void File::AdviseSequential() {
  // Asked for at open (FILE_FLAG_SEQUENTIAL_SCAN).
}

namespace {

// Whether the DACL lets anyone other than the owner, SYSTEM and the
// Administrators read the file: what group/other read bits say on POSIX.
bool othersMayRead(HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  std::unique_ptr<void, decltype(&LocalFree)> hold(sd, &LocalFree);
  if (dacl == nullptr) return true;  // no DACL: everyone has full access
  BYTE systemSid[SECURITY_MAX_SID_SIZE], adminsSid[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof systemSid, adminsSize = sizeof adminsSid;
  const bool haveSystem = CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize);
  const bool haveAdmins =
      CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsSid, &adminsSize);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) == 0) continue;
    PSID sid = &allowed->SidStart;
    if (owner != nullptr && EqualSid(sid, owner)) continue;
    if (haveSystem && EqualSid(sid, systemSid)) continue;
    if (haveAdmins && EqualSid(sid, adminsSid)) continue;
    return true;
  }
  return false;
}

errors::Result<FileInfo> infoOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!GetFileInformationByHandle(h, &bh)) return errors::Fail(lastError());
  FileInfo info;
  info.Directory = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.Regular = !info.Directory && GetFileType(h) == FILE_TYPE_DISK;
  info.Size = static_cast<int64_t>((uint64_t{bh.nFileSizeHigh} << 32) | bh.nFileSizeLow);
  info.Permissions = (bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : 0600;
  if (othersMayRead(h)) info.Permissions |= 0044;
  // 100-nanosecond intervals since 1601.
  const int64_t ticks = static_cast<int64_t>((uint64_t{bh.ftLastWriteTime.dwHighDateTime} << 32) |
                                             bh.ftLastWriteTime.dwLowDateTime);
  info.ModifiedNanos = (ticks - 116444736000000000LL) * 100;
  info.Device = bh.dwVolumeSerialNumber;
  info.Inode = (uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow;
  return info;
}

}  // namespace

errors::Result<FileInfo> File::Info() const {
  return infoOf(asHandle(fd_.Get()));
}

errors::Result<FileInfo> Info(const std::string& path) {
  return Dir().Info(path);
}

errors::Result<FileInfo> LinkInfo(const std::string& path) {
  auto p = winPath(path);
  if (!p) return errors::Fail(p.error());
  // The entry itself: a symbolic link or junction is not followed.
  HANDLE h = CreateFileW(p->c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return errors::Fail(lastError());
  auto info = infoOf(h);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (info && GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info->Link = true;
    info->Regular = false;
    info->Directory = false;
  }
  CloseHandle(h);
  return info;
}

// The lock is a named mutex of the session, named after the directory's full
// path (case folded, as Windows compares names): Windows cannot lock a
// directory handle, and a mutex whose holder dies is released by the system.
errors::Result<DirLock> DirLock::Acquire(const std::string& path) {
  const std::string dir = SplitDir(path).Dir;
  auto p = winPath(dir.empty() ? std::string(".") : dir);
  if (!p) return errors::Fail(p.error());
  DWORD n = GetFullPathNameW(p->c_str(), 0, nullptr, nullptr);
  if (n == 0) return errors::Fail(lastError());
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(p->c_str(), n, full.data(), nullptr);
  if (n == 0) return errors::Fail(lastError());
  full.resize(n);
  while (!full.empty() && isSeparator(full.back())) full.pop_back();
  CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  const std::wstring name =
      L"Local\\sealwick-dir-" + std::to_wstring(std::hash<std::wstring>{}(full));
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  if (m == nullptr) return errors::Fail(lastError());
  const DWORD r = WaitForSingleObject(m, INFINITE);
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
    auto err = lastError();
    CloseHandle(m);
    return errors::Fail(err);
  }
  return DirLock(fromHandle(m));
}

DirLock::~DirLock() {
  if (fd_.Valid()) ReleaseMutex(asHandle(fd_.Get()));
}

errors::Result<FileInfo> Dir::Info(const std::string& name) const {
  auto p = winPath(pathIn(*this, name));
  if (!p) return errors::Fail(p.error());
  HANDLE h = CreateFileW(p->c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errors::Fail(lastError());
  auto info = infoOf(h);
  CloseHandle(h);
  return info;
}

errors::Status MakeDirs(const std::string& dir, unsigned) {
  if (dir.empty()) return {};
  auto p = winPath(dir);
  if (!p) return errors::Fail(p.error());
  if (isDirectoryPath(*p)) return {};
  std::string parent = dir;
  while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\')) parent.pop_back();
  if (size_t slash = parent.find_last_of("/\\"); slash != std::string::npos && slash > 0) {
    parent.resize(slash);
    // "C:" is not a directory to make.
    if (!(parent.size() == 2 && parent[1] == ':')) {
      if (auto st = MakeDirs(parent, 0); !st) return st;
    }
  }
  if (!CreateDirectoryW(p->c_str(), nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDirectoryPath(*p)) return {};
    return errors::Fail(errnoError(err == ERROR_ALREADY_EXISTS ? ENOTDIR : errnoOf(err)));
  }
  return {};
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  (void)forEachEntry(dir, [&](const std::string& name, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(name);
  });
  return names;
}

void RemoveFile(const std::string& path) {
  if (auto p = winPath(path)) DeleteFileW(p->c_str());
}

// Paths keep forward slashes inside the programs (Windows takes both), so
// that joining and splitting read the same on every system.
std::string JoinPath(std::string_view dir, std::string_view name) {
  auto u8 = [](std::string_view s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
  };
  std::filesystem::path p = u8(dir) / u8(name);
  std::u8string g = p.lexically_normal().generic_u8string();
  std::string out(g.begin(), g.end());
  while (out.size() > 1 && out.back() == '/' && !(out.size() == 3 && out[1] == ':')) out.pop_back();
  return out.empty() ? std::string(".") : out;
}

PathStyle NativePathStyle() {
  return PathStyle::kWindows;
}

// The folder of TMP, TEMP or the profile, as Windows chooses; tmpdir is a
// POSIX variable, and names no folder here.
std::string TempDir(std::string_view) {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::wstring_view w(buf, n);
  while (w.size() > 3 && isSeparator(w.back())) w.remove_suffix(1);
  return narrow(w).value_or(".");
}

errors::Result<std::string> WorkingDirectory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return errors::Fail(lastError());
  std::wstring w(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, w.data());
  if (got == 0 || got >= n) return errors::Fail(lastError());
  w.resize(got);
  auto out = narrow(w);
  if (!out) return errors::Fail(errors::Plain("the working directory's name is not valid Unicode"));
  return *out;
}

errors::Result<int64_t> Size(const std::string& path) {
  auto info = Info(path);
  if (!info) return errors::Fail(info.error());
  return info->Size;
}

namespace {

std::mt19937_64& nameSource() {
  thread_local std::mt19937_64 rng = [] {
    std::random_device seed;
    return std::mt19937_64((uint64_t{seed()} << 32) ^ seed() ^ GetCurrentProcessId());
  }();
  return rng;
}

// The temporary files of writers not yet committed, by their full path, for
// AbandonWrites; and whether writes are abandoned.
struct Names {
  std::mutex mu;
  std::map<std::string, Dir> temporary;
  bool abandoned = false;
};

void abandonAll();

// Ctrl+C, Ctrl+Break, closing the window, logging off: Windows ends the
// process from a thread of its own, with no signal to unwind by, so the
// temporary files of unfinished writers are removed here before the default
// handler ends it (the POSIX build's are nameless and vanish by themselves).
BOOL WINAPI onConsoleEnd(DWORD) {
  abandonAll();
  return FALSE;
}

Names& names() {
  static Names* n = [] {
    SetConsoleCtrlHandler(onConsoleEnd, TRUE);
    return new Names;
  }();
  return *n;
}

// Marks an open file, or takes the mark back, to be deleted as its last
// handle closes.
bool setDeleteOnClose(HANDLE h, bool remove) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = remove;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// Takes back setDeleteOnClose's mark; false (GetLastError set) only when the
// file is still marked.
bool keepOnClose(HANDLE h) {
  if (setDeleteOnClose(h, false)) return true;
  const DWORD err = GetLastError();
  FILE_STANDARD_INFO st{};
  if (GetFileInformationByHandleEx(h, FileStandardInfo, &st, sizeof st) && !st.DeletePending) {
    return true;
  }
  SetLastError(err);
  return false;
}

// A replaced file's DACL goes to its successor, so that re-signing keeps a
// private sidecar private (the POSIX build keeps the mode bits).
void inheritSecurity(const std::wstring& replaced, HANDLE successor) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(replaced.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  if (GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED) != 0) {
    what |= PROTECTED_DACL_SECURITY_INFORMATION;
  } else {
    what |= UNPROTECTED_DACL_SECURITY_INFORMATION;
  }
  (void)SetSecurityInfo(successor, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  LocalFree(sd);
}

// A file created owner-only (no group or other bits in its mode, a key
// file) gets a protected DACL that lets its owner, and nobody else, in:
// the Windows form of mode 0600.
void restrictToOwner(HANDLE file) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool ok = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!ok) return;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName =
      reinterpret_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return;
  (void)SetSecurityInfo(file, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, acl, nullptr);
  LocalFree(acl);
}

}  // namespace

AtomicWriter::AtomicWriter(std::intptr_t fd, Dir dir, std::string name, std::string tempPath,
                           bool alwaysFlush)
    : fd_(fd),
      dir_(std::move(dir)),
      name_(std::move(name)),
      path_(dir_.IsOpen() ? JoinPath(dir_.Path(), name_) : name_),
      tempPath_(std::move(tempPath)),
      alwaysFlush_(alwaysFlush) {}

errors::Result<AtomicWriter> AtomicWriter::Create(const std::string& path, unsigned mode,
                                                  Flush flush) {
  return Create(Dir(), path, mode, flush);
}

errors::Result<AtomicWriter> AtomicWriter::Create(const Dir& dir, const std::string& name,
                                                  unsigned mode, Flush flush) {
  const std::string target = pathIn(dir, name);
  auto targetW = winPath(target);
  if (!targetW) return errors::Fail(targetW.error());
  WIN32_FILE_ATTRIBUTE_DATA existing{};
  const bool exists = GetFileAttributesExW(targetW->c_str(), GetFileExInfoStandard, &existing);
  const bool replacesFile =
      exists &&
      (existing.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  const bool always = flush == Flush::Always;
  Names& n = names();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TempNameFor(name, nameSource());
    const std::string tempPath = pathIn(dir, temp);
    auto tempW = winPath(tempPath);
    if (!tempW) return errors::Fail(tempW.error());
    std::lock_guard lock(n.mu);
    if (n.abandoned) return errors::Fail(errnoError(ECANCELED));
    // Delete sharing lets AbandonWrites remove it while it is being written.
    HANDLE h = CreateFileW(tempW->c_str(), GENERIC_WRITE | DELETE | WRITE_DAC | READ_CONTROL,
                           FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      n.temporary.emplace(tempPath, dir);
      if (replacesFile) inheritSecurity(*targetW, h);
      if ((mode & 077) == 0) restrictToOwner(h);
      // A file system that can't mark it is written as before: named
      // until the move, removed by discard() or AbandonWrites.
      setDeleteOnClose(h, true);
      return AtomicWriter(fromHandle(h), dir, name, std::move(temp), always);
    }
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      return errors::Fail(errnoError(errnoOf(err)));
    }
  }
  return errors::Fail(errnoError(EEXIST));
}

AtomicWriter::AtomicWriter(AtomicWriter&& other) noexcept
    : fd_(std::move(other.fd_)),
      dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      tempPath_(std::move(other.tempPath_)),
      alwaysFlush_(other.alwaysFlush_),
      synced_(other.synced_),
      reserved_(other.reserved_),
      written_(other.written_) {
  other.tempPath_.clear();
}

AtomicWriter::~AtomicWriter() {
  discard();
}

void AtomicWriter::discard() {
  fd_.Reset();
  if (!tempPath_.empty()) {
    const std::string full = pathIn(dir_, tempPath_);
    Names& n = names();
    std::lock_guard lock(n.mu);
    if (n.temporary.erase(full) > 0) {
      if (auto p = winPath(full)) DeleteFileW(p->c_str());
    }
    tempPath_.clear();
  }
}

errors::Status AtomicWriter::Reserve(uint64_t size) {
  if (!fd_.Valid()) return errors::Fail(errnoError(EBADF));
  FILE_ALLOCATION_INFO alloc{};
  alloc.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(asHandle(fd_.Get()), FileAllocationInfo, &alloc, sizeof alloc)) {
    const DWORD err = GetLastError();
    if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) {
      discard();
      return errors::Fail(errnoError(ENOSPC));
    }
    return {};  // a file system that can't reserve writes as it goes
  }
  reserved_ = size;
  return {};
}

errors::Status AtomicWriter::Write(std::string_view data) {
  if (!fd_.Valid()) return errors::Fail(errnoError(EBADF));
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(asHandle(fd_.Get()), data.data(), want, &n, nullptr)) {
      auto err = lastError();
      discard();
      return errors::Fail(err);
    }
    data.remove_prefix(n);
    written_ += n;
  }
  return {};
}

void AtomicWriter::Retarget(const std::string& name) {
  name_ = name;
  path_ = dir_.IsOpen() ? JoinPath(dir_.Path(), name_) : name_;
}

bool AtomicWriter::nameTaken() const {
  auto w = winPath(pathIn(dir_, name_));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return w && GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &data);
}

errors::Status AtomicWriter::Commit(Existing existing) {
  // Decided now, on the name the file takes: a provisional name or a file
  // that appeared since Create says nothing about what is replaced.
  if (auto st = seal(Flushes()); !st) return st;
  return place(existing);
}

errors::Status AtomicWriter::seal(bool flush) {
  if (!fd_.Valid()) return errors::Fail(errnoError(EBADF));
  if (flush && !synced_) {
    if (!FlushFileBuffers(asHandle(fd_.Get()))) {
      auto err = lastError();
      discard();
      return errors::Fail(err);
    }
    synced_ = true;
  }
  return {};
}

errors::Status AtomicWriter::place(Existing existing) {
  if (!fd_.Valid()) return errors::Fail(errnoError(EBADF));
  return commitNamed(existing);
}

errors::Status AtomicWriter::commitAnonymous(Existing existing) {
  return commitNamed(existing);
}

// The entry itself (FILE_FLAG_OPEN_REPARSE_POINT): a link or anything else
// that is not a regular file is refused, never replaced.
static errors::Status refuseIrregular(const std::string& path) {
  if (auto there = LinkInfo(path); there && !there->Regular)
    return errors::Fail(there->Link ? ErrLink() : ErrNotRegular());
  return {};
}

errors::Status AtomicWriter::commitNamed(Existing existing) {
  // A link at the name is refused while the file still has its mark for
  // deletion: the time between taking the mark back and the move is the
  // only time a kill can leave the temporary file, so it stays short.
  if (existing == Existing::kReplaceRegular) {
    if (auto st = refuseIrregular(pathIn(dir_, name_)); !st) {
      discard();
      return st;
    }
  }
  if (!keepOnClose(asHandle(fd_.Get()))) {
    auto err = lastError();
    discard();
    return errors::Fail(err);
  }
  if (auto closed = fd_.Close(); !closed) {
    discard();
    return closed;
  }
  const std::string full = pathIn(dir_, tempPath_);
  auto from = winPath(full);
  auto to = winPath(pathIn(dir_, name_));
  if (!from || !to) {
    discard();
    return errors::Fail(errnoError(EILSEQ));
  }
  // Windows replaces no file that is open, even for a moment (another run
  // looking at it, a virus scanner, the indexer): such a move is tried again
  // for about a second before the target counts as in use.
  constexpr int kRetries = 10;
  errors::Error failure;
  for (int attempt = 0;; ++attempt) {
    Names& n = names();
    std::unique_lock lock(n.mu);
    if (n.abandoned) {
      failure = errnoError(ECANCELED);
      break;
    }
    // Looked at again before each retry: what held the name may have gone.
    if (existing == Existing::kReplaceRegular && attempt > 0) {
      if (auto st = refuseIrregular(pathIn(dir_, name_)); !st) {
        failure = st.error();
        break;
      }
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any entry there.
    const DWORD replace = existing == Existing::kKeep ? 0 : MOVEFILE_REPLACE_EXISTING;
    if (MoveFileExW(from->c_str(), to->c_str(), replace | MOVEFILE_WRITE_THROUGH)) {
      n.temporary.erase(full);
      tempPath_.clear();
      return {};
    }
    const DWORD err = GetLastError();
    const bool held = (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) &&
                      !isDirectoryPath(*to) &&
                      GetFileAttributesW(to->c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!held || attempt == kRetries) {
      failure = errnoError(held ? EBUSY : errnoOf(err));
      break;
    }
    lock.unlock();  // AbandonWrites must not wait for the retries
    Sleep(1u << attempt);
  }
  discard();
  return errors::Fail(failure);
}

std::vector<errors::Status> CommitAll(std::span<AtomicWriter> writers) {
  // As on POSIX: the flushes of replaced files overlap across threads; the
  // directory entries are written through by the move itself.
  constexpr size_t kCommitThreads = 16;
  std::vector<errors::Status> out(writers.size());
  std::vector<size_t> replacing;
  for (size_t i = 0; i < writers.size(); ++i) {
    if (writers[i].Flushes()) {
      replacing.push_back(i);
    } else {
      out[i] = writers[i].Commit();
    }
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < replacing.size();) {
      out[replacing[k]] = writers[replacing[k]].Commit();
    }
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < std::min(replacing.size(), kCommitThreads); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (auto& h : helpers) h.join();
  return out;
}

errors::Status SyncDirectory(const std::string&) {
  // Windows flushes no directory handle; MOVEFILE_WRITE_THROUGH makes each
  // rename durable instead.
  return {};
}

void RaiseOpenFileLimit() {
  // Handles have no per-process limit worth raising.
}

namespace {
void abandonAll() {
  Names& n = names();
  std::lock_guard lock(n.mu);
  n.abandoned = true;
  for (const auto& [path, dir] : n.temporary) {
    if (auto p = winPath(path)) DeleteFileW(p->c_str());
  }
  n.temporary.clear();
}
}  // namespace

void AbandonWrites() {
  abandonAll();
}

}  // namespace sealwick::fileio
