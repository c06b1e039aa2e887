// SPDX-License-Identifier: Apache-2.0
// The file helpers that need no system call of their own, shared by the
// POSIX (posix.cpp) and Windows (windows.cpp) implementations.
#include "fileio/fileio.h"

#include <cerrno>

#include "fileio/internal.h"

namespace sealwick::fileio {

errors::Result<std::string> File::ReadAll(size_t limit) {
  std::string out;
  int64_t hint = SizeHint();
  // One read past the reported size sees the end (or a file that grew).
  size_t chunk = hint >= 0 ? static_cast<size_t>(hint) + 1 : 64 * 1024;
  if (limit < std::numeric_limits<size_t>::max()) chunk = std::min(chunk, limit + 1);
  for (;;) {
    size_t old = out.size();
    out.resize(old + chunk);
    auto n = Read(std::span(reinterpret_cast<uint8_t*>(out.data()) + old, chunk));
    if (!n) return errors::Fail(n.error());
    out.resize(old + *n);
    if (out.size() > limit) return errors::Fail(ErrTooLarge());
    if (*n == 0) break;
    chunk = 64 * 1024;
  }
  return out;
}

errors::Result<File> OpenRegular(const std::string& path) {
  auto file = File::Open(path, /*nonBlocking=*/true);
  if (!file) return errors::Fail(file.error());
  auto info = file->Info();
  if (!info) return errors::Fail(info.error());
  if (info->Directory) return errors::Fail(errors::FromErrno(EISDIR));
  if (!info->Regular) return errors::Fail(ErrNotRegular());
  return file;
}

errors::Result<std::string> ReadAll(const std::string& path, size_t limit) {
  auto file = OpenRegular(path);
  if (!file) return errors::Fail(file.error());
  auto data = file->ReadAll(limit);
  if (!data && data.error() == ErrTooLarge()) {
    return errors::Fail(std::make_shared<errors::PlainError>(
        "file is larger than " + SizeText(limit), ErrTooLarge()));
  }
  return data;
}

const errors::Error& ErrTooLarge() {
  static const errors::Error err = errors::Plain("file is too large");
  return err;
}

const errors::Error& ErrNotRegular() {
  static const errors::Error err = errors::Plain("not a regular file");
  return err;
}

const errors::Error& ErrLink() {
  static const errors::Error err = errors::Plain("a symbolic link");
  return err;
}

std::string SizeText(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string TempNameFor(std::string_view path, std::mt19937_64& rng) {
  const DirAndName parts = SplitDir(path);
  std::string base = parts.Name;
  if (base.size() > 200) base.resize(200);
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(8, 'x');
  for (char& c : suffix) c = kChars[rng() % 36];
  // A leading dot keeps the file out of directory listings and out of the
  // signer's own file collection while it exists.
  return parts.Dir + "." + base + ".tmp-" + suffix;
}

bool IsNotExist(const errors::Error& err) {
  auto* sys = errors::As<errors::SystemError>(err);
  return sys != nullptr && sys->Code() == ENOENT;
}

}  // namespace sealwick::fileio
