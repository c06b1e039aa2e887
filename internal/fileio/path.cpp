// SPDX-License-Identifier: Apache-2.0
// Paths taken apart by text alone, in either system's spelling, so that both
// rules run (and are tested) everywhere; the system's own is NativePathStyle.
#include <algorithm>

#include "fileio/fileio.h"

namespace sealwick::fileio {

namespace {

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of path's root, its separator included: "/" on POSIX; on
// Windows "C:\", "C:" (a drive's current directory), "\" (the current
// drive's root) or "\\server\share\" (also "\\?\C:\").
size_t rootLength(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return path.starts_with('/') ? 1 : 0;
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':')
    return path.size() > 2 && isSeparator(path[2], style) ? 3 : 2;
  if (path.size() >= 2 && isSeparator(path[0], style) && isSeparator(path[1], style)) {
    // Two elements after the leading pair: the server and the share.
    size_t at = 2;
    for (int element = 0; element < 2 && at < path.size(); ++element) {
      while (at < path.size() && !isSeparator(path[at], style)) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && isSeparator(path[0], style) ? 1 : 0;
}

// The position of the last separator at or after from, npos when none.
size_t lastSeparator(std::string_view path, size_t from, PathStyle style) {
  for (size_t i = path.size(); i > from; --i)
    if (isSeparator(path[i - 1], style)) return i - 1;
  return std::string_view::npos;
}

// path without trailing separators, its root kept whole.
std::string_view trimmed(std::string_view path, size_t root, PathStyle style) {
  while (path.size() > root && isSeparator(path.back(), style)) path.remove_suffix(1);
  return path;
}

}  // namespace

DirAndName SplitDir(std::string_view path, PathStyle style) {
  const size_t root = rootLength(path, style);
  const size_t slash = lastSeparator(path, root, style);
  const size_t cut = slash == std::string_view::npos ? root : slash + 1;
  return {std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

std::string BaseName(std::string_view path, PathStyle style) {
  const size_t root = rootLength(path, style);
  path = trimmed(path, root, style);
  if (path.size() == root) return root == 0 ? "." : std::string(path);
  const size_t slash = lastSeparator(path, root, style);
  return std::string(path.substr(slash == std::string_view::npos ? root : slash + 1));
}

std::string DirName(std::string_view path, PathStyle style) {
  const size_t root = rootLength(path, style);
  path = trimmed(path, root, style);
  const size_t slash = lastSeparator(path, root, style);
  if (path.size() == root || slash == std::string_view::npos)
    return root == 0 ? "." : std::string(path.substr(0, root));
  return std::string(trimmed(path.substr(0, slash), root, style));
}

bool IsAbsolute(std::string_view path, PathStyle style) {
  const size_t root = rootLength(path, style);
  if (style == PathStyle::kPosix) return root > 0;
  // "C:" and "\" still depend on a current directory (a drive's, or the
  // drive of the working directory).
  return root >= 3 || (root == 2 && isSeparator(path[0], style));
}

}  // namespace sealwick::fileio
