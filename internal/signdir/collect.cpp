// File collection for the batch signer. The walk uses the POSIX directory
// calls directly: names are plain bytes, every failure is a return value (an
// unreadable subtree is left out and named in the result, an unreadable
// starting directory fails the collection), and links are examined with
// lstat so the walk never leaves the tree or loops. Directories are kept on an
// explicit stack so a deep tree cannot exhaust the call stack.
#include "signdir/collect.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "fileio/fileio.h"
#include "text/strings.h"

namespace sealwick::signdir {

const std::set<std::string, std::less<>> skipDirectories = {
    ".git", ".github", ".svn", ".hg", "__pycache__", ".venv", "venv", "node_modules", ".sealwick",
};

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string_view baseName(std::string_view path) {
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

enum class EntryKind { kDirectory, kOther, kUnknown };

// The entry's own type; a link counts as kOther whatever it points to.
EntryKind kindOf(const std::string& path, const dirent* e) {
  switch (e->d_type) {
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::kOther;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return EntryKind::kUnknown;
  return S_ISDIR(st.st_mode) ? EntryKind::kDirectory : EntryKind::kOther;
}

struct Entry {
  std::string name;
  std::string path;
  EntryKind kind;
};

// Appends the entries of dir other than "." and ".."; the error when dir
// can't be read completely (what was read is kept).
errors::Status listDirectory(const std::string& dir, std::vector<Entry>* out) {
  DirHandle d(opendir(dir.c_str()));
  if (!d) return errors::Fail(errors::FromErrno(errno));
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return errors::Fail(errors::FromErrno(errno));
      return {};
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = fileio::JoinPath(dir, name);
    EntryKind kind = kindOf(path, e);
    out->push_back({std::string(name), std::move(path), kind});
  }
}

bool skippedDirectory(std::string_view name) {
  return name.starts_with(".") || skipDirectories.contains(name);
}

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
  if (!recursive) {
    std::vector<Entry> entries;
    if (auto st = listDirectory(dir, &entries); !st) return readFailed(st.error());
    for (const Entry& e : entries) {
      if (e.kind == EntryKind::kOther && filter.shouldSign(e.name)) out.Files.push_back(e.path);
    }
  } else if (!skippedDirectory(baseName(dir))) {
    std::vector<std::string> pending{dir};
    while (!pending.empty()) {
      std::string current = std::move(pending.back());
      pending.pop_back();
      // A directory that can't be read contributes what was read of it.
      std::vector<Entry> entries;
      if (auto st = listDirectory(current, &entries); !st) {
        if (current == dir && entries.empty()) return readFailed(st.error());
        out.Unreadable.push_back({current, st.error()});
      }
      for (Entry& e : entries) {
        if (e.kind == EntryKind::kDirectory) {
          if (!skippedDirectory(e.name)) pending.push_back(std::move(e.path));
        } else if (e.kind == EntryKind::kOther && filter.shouldSign(e.name)) {
          out.Files.push_back(std::move(e.path));
        }
      }
    }
    std::sort(out.Unreadable.begin(), out.Unreadable.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::sort(out.Files.begin(), out.Files.end());
  return out;
}

namespace {

bool sameFile(const char* a, const char* b) {
  struct stat sa {
  }, sb{};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The working directory as the user's shell names it when $PWD still points
// at it (so paths through links read as typed), else as the system reports.
errors::Result<std::string> workingDirectory() {
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/' && sameFile(pwd, ".")) {
    return std::string(pwd);
  }
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd) {
    return errors::Fail(errors::Wrap(errors::FromErrno(errno), "failed to get working directory"));
  }
  return std::string(cwd.get());
}

}  // namespace

errors::Result<std::string> absolutePath(std::string_view path) {
  if (path.starts_with("/")) return fileio::JoinPath("/", path);
  auto wd = workingDirectory();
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
