/*
 * Wraps the POSIX file calls so that reported failures carry the operation, the path and the errno
 * behind them. Replacing a file takes two steps: writeTemp puts flushed data under a random name,
 * then renameFile moves it to the final one, so a reader of that name does not meet half-written
 * content. Listing and removal report no failure, and isNotExist picks a missing file out of the
 * errors the other calls return.
 */
#include "cache/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace sealwick::cache {
namespace {

// The C library's wording in the lower case of our messages.
std::string reason(int err) {
  std::string r = std::strerror(err);
  // "No such file or directory" starts in lower case afterwards, while a message opening with two
  // capitals is taken for an abbreviation and kept.
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

// Keeps the errno it was made from, so callers can tell "not there" apart.
class pathError final : public errors::ErrorValue {
 public:
  pathError(std::string op, std::string path, int err)
      : text_(op + " " + path + ": " + reason(err)), errno_(err) {}
  std::string Error() const override { return text_; }
  int code() const { return errno_; }

 private:
  std::string text_;
  int errno_;
};

errors::Error fail(std::string op, const std::string& path, int err) {
  return std::make_shared<pathError>(std::move(op), path, err);
}

// Owns one descriptor and closes it on scope exit. It must not be copied, as both copies would
// close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Follows symbolic links, so a link to a directory counts; a path that cannot be examined does
// not.
bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

errors::Status makeDirs(const std::string& dir) {
  if (dir.empty() || isDir(dir)) return {};
  std::string parent = dir;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // Recurses to the topmost missing parent first: "a/b/c" makes "a", then "a/b". The slash > 0
  // test ends the climb below the root.
  if (size_t slash = parent.rfind('/'); slash != std::string::npos && slash > 0) {
    parent.resize(slash);
    if (auto st = makeDirs(parent); !st) return st;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int err = errno;
    // Another process may have made the directory since the check above, which is success.
    // Otherwise something else holds the name, reported as "not a directory".
    if (err == EEXIST && isDir(dir)) return {};
    if (err == EEXIST) err = ENOTDIR;
    return errors::Fail(fail("mkdir", dir, err));
  }
  return {};
}

std::vector<std::string> listFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return names;
  while (const dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR) continue;
    // Some file systems do not fill in the entry type, so those entries need a stat.
    if (e->d_type == DT_UNKNOWN && isDir(joinPath(dir, name))) continue;
    names.push_back(std::move(name));
  }
  return names;
}

errors::Result<std::string> writeTemp(const std::string& dir, std::string_view prefix,
                                      std::string_view data) {
  std::string path = joinPath(dir, std::string(prefix) + "XXXXXX");
  Fd f;
  // mkstemp overwrites the X's in place, so path holds the real name from here on.
  f.fd = ::mkstemp(path.data());
  if (f.fd < 0) return errors::Fail(fail("create", path, errno));
  auto abandon = [&](const char* op) {
    // Saved first, because close and unlink may overwrite errno.
    const int err = errno;
    ::close(f.release());
    ::unlink(path.c_str());
    return errors::Fail(fail(op, path, err));
  };
  // A write may take only part of the data, so the loop resumes at done.
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("write");
    done += static_cast<size_t>(n);
  }
  if (::fsync(f.fd) != 0) return abandon("sync");
  // Released before closing, even if close fails, so that the destructor cannot close a number
  // already reused elsewhere.
  if (::close(f.release()) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return errors::Fail(fail("close", path, err));
  }
  return path;
}

errors::Status renameFile(const std::string& from, const std::string& to) {
  // Both paths must lie on one file system; rename fails across two.
  if (::rename(from.c_str(), to.c_str()) != 0) return errors::Fail(fail("rename", from, errno));
  return {};
}

void removeFile(const std::string& path) {
  ::unlink(path.c_str());
}

errors::Result<std::string> readFile(const std::string& path) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return errors::Fail(fail("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Fail(fail("read", path, errno));
    // Zero bytes mean end of file, so an empty file yields an empty string, not an error.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool isNotExist(const errors::Error& err) {
  auto* p = errors::As<pathError>(err);
  return p != nullptr && p->code() == ENOENT;
}

}  // namespace sealwick::cache
