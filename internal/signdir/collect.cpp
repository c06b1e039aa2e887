// SPDX-License-Identifier: Apache-2.0
// File collection for the batch signer. The walk goes through directory
// handles (fileio::Dir): the starting directory is opened once, each
// subdirectory through its parent's handle without following a link, so
// that what is listed, read and written later is the tree that was walked,
// whatever its paths name by then. Names are plain bytes, every failure is
// a return value (an unreadable subtree is left out and named in the
// result, an unreadable starting directory fails the collection), and
// entries are typed without following links so the walk never leaves the
// tree or loops. Directories are kept on an explicit stack so a deep tree
// cannot exhaust the call stack.
#include "signdir/collect.h"

#include <algorithm>

#include "text/strings.h"

namespace sealwick::signdir {

const std::set<std::string, std::less<>> skipDirectories = {
    ".git", ".github", ".svn", ".hg", "__pycache__", ".venv", "venv", "node_modules", ".sealwick",
};

namespace {

bool skippedDirectory(std::string_view name) {
  return name.starts_with(".") || skipDirectories.contains(name);
}

// A directory still to be listed: opened through its parent's handle when
// its turn comes, so only the directories on the way hold descriptors.
struct Pending {
  fileio::Dir parent;
  std::string name;
  std::string path;
};

}  // namespace

Filter::Filter()
    : skipExtensions_{".vrfy", ".meta", ".enc", ".sig", ".pem", ".pub", ".key", ".pyc", ".pyo"} {}

void Filter::addExclude(std::string_view value) {
  const std::string ext = value.starts_with('.') ? std::string(value) : "." + std::string(value);
  skipExtensions_.insert(text::ToLowerASCII(ext));
}

bool Filter::shouldSign(std::string_view name) const {
  if (name.starts_with(".")) return false;
  size_t dot = name.rfind('.');
  std::string ext =
      dot == std::string_view::npos ? std::string() : text::ToLowerASCII(name.substr(dot));
  return !skipExtensions_.contains(ext);
}

errors::Result<Collected> collectFiles(const std::string& dir, bool recursive,
                                       const Filter& filter) {
  Collected out;
  auto readFailed = [&](const errors::Error& err) {
    return errors::Fail(errors::Wrap(err, errors::Format("failed to read directory %s", dir)));
  };
  if (recursive && skippedDirectory(fileio::BaseName(dir))) return out;
  auto root = fileio::Dir::Open(dir);
  if (!root) return readFailed(root.error());

  // Takes the files of one listed directory; its subdirectories go on the
  // stack in recursive mode.
  std::vector<Pending> pending;
  auto take = [&](const fileio::Dir& current, const std::string& path,
                  std::vector<fileio::Dir::Entry>& entries) {
    for (fileio::Dir::Entry& e : entries) {
      if (e.Type == fileio::Dir::Kind::kDirectory) {
        if (recursive && !skippedDirectory(e.Name)) {
          std::string sub = fileio::JoinPath(path, e.Name);
          pending.push_back({current, std::move(e.Name), std::move(sub)});
        }
      } else if (e.Type == fileio::Dir::Kind::kOther && filter.shouldSign(e.Name)) {
        std::string file = fileio::JoinPath(path, e.Name);
        out.Files.push_back({current, std::move(e.Name), std::move(file)});
      }
    }
  };

  {
    std::vector<fileio::Dir::Entry> entries;
    auto st = root->List(&entries);
    // A directory that can't be read contributes what was read of it.
    if (!st && (!recursive || entries.empty())) return readFailed(st.error());
    if (!st) out.Unreadable.push_back({dir, st.error()});
    take(*root, dir, entries);
  }
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    auto current = next.parent.OpenChild(next.name);
    if (!current) {
      out.Unreadable.push_back({next.path, current.error()});
      continue;
    }
    std::vector<fileio::Dir::Entry> entries;
    if (auto st = current->List(&entries); !st) out.Unreadable.push_back({next.path, st.error()});
    take(*current, next.path, entries);
  }
  std::sort(out.Unreadable.begin(), out.Unreadable.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(out.Files.begin(), out.Files.end(),
            [](const fileio::FileAt& a, const fileio::FileAt& b) { return a.Path < b.Path; });
  return out;
}

namespace {

bool sameFile(const std::string& a, const std::string& b) {
  auto ia = fileio::Info(a), ib = fileio::Info(b);
  return ia && ib && ia->SameFile(*ib);
}

// The working directory as the user's shell names it when pwd (its $PWD)
// still points at it (so paths through links read as typed), else as the
// system reports.
errors::Result<std::string> workingDirectory(std::string_view pwd) {
  if (const std::string named(pwd); fileio::IsAbsolute(named) && sameFile(named, ".")) {
    return named;
  }
  auto cwd = fileio::WorkingDirectory();
  if (!cwd) return errors::Fail(errors::Wrap(cwd.error(), "failed to get working directory"));
  return *cwd;
}

}  // namespace

errors::Result<std::string> absolutePath(std::string_view path, std::string_view pwd) {
  // A path from the root is kept as given, also on Windows, where "/docs"
  // is on the working directory's drive.
  if (fileio::IsAbsolute(path) || path.starts_with('/')) return fileio::JoinPath(path, "");
  auto wd = workingDirectory(pwd);
  if (!wd) return errors::Fail(wd.error());
  return fileio::JoinPath(*wd, path);
}

std::string relativePath(std::string_view dir, std::string_view path) {
  if (path == dir) return ".";
  std::string prefix(dir);
  if (prefix.back() != '/') prefix += '/';
  if (path.starts_with(prefix)) return std::string(path.substr(prefix.size()));
  return std::string(path);
}

}  // namespace sealwick::signdir
