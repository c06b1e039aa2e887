// SPDX-License-Identifier: Apache-2.0
// POSIX implementations of the file helpers; the nameless temporary file of
// AtomicWriter is Linux's O_TMPFILE, named through /proc/self/fd when it is
// complete, with a named hidden file where either is missing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "fileio/fileio.h"
#include "fileio/internal.h"

namespace sealwick::fileio {

void OwnedFd::Reset(std::intptr_t fd) {
  if (fd_ != kNone) close(static_cast<int>(fd_));
  fd_ = fd;
}

errors::Status OwnedFd::Close() {
  if (fd_ == kNone) return {};
  // Not retried on EINTR: Linux has released the descriptor either way.
  if (close(static_cast<int>(Release())) != 0) return errors::Fail(errors::FromErrno(errno));
  return {};
}

struct Dir::Handle {
  OwnedFd fd;
  std::string path;
  Handle(int f, std::string p) : fd(f), path(std::move(p)) {}
};

namespace {

int fdOf(const OwnedFd& fd) {
  return static_cast<int>(fd.Get());
}

int openRetrying(int dirfd, const char* name, int flags, unsigned mode = 0) {
  int fd;
  do {
    fd = openat(dirfd, name, flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

errors::Result<Dir> Dir::Open(const std::string& path) {
  int fd = openRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errors::Fail(errors::FromErrno(errno));
  return Dir(std::make_shared<const Handle>(fd, path));
}

errors::Result<Dir> Dir::OpenChild(const std::string& name) const {
  int fd =
      openRetrying(descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errors::Fail(errors::FromErrno(errno));
  return Dir(std::make_shared<const Handle>(fd, JoinPath(Path(), name)));
}

const std::string& Dir::Path() const {
  static const std::string none;
  return handle_ ? handle_->path : none;
}

std::intptr_t Dir::descriptor() const {
  return handle_ ? handle_->fd.Get() : AT_FDCWD;
}

namespace {
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
}  // namespace

errors::Status Dir::List(std::vector<Entry>* out) const {
  // A descriptor of its own: the listing's position is not shared with the
  // handle, and closedir closes only it.
  OwnedFd fd(openRetrying(descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return errors::Fail(errors::FromErrno(errno));
  std::unique_ptr<DIR, DirCloser> d(fdopendir(fdOf(fd)));
  if (!d) return errors::Fail(errors::FromErrno(errno));
  (void)fd.Release();  // the stream's now
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return errors::Fail(errors::FromErrno(errno));
      return {};
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Kind kind = Kind::kOther;
    if (e->d_type == DT_DIR) {
      kind = Kind::kDirectory;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        kind = Kind::kUnknown;
      } else if (S_ISDIR(st.st_mode)) {
        kind = Kind::kDirectory;
      }
    }
    out->push_back({std::string(name), kind});
  }
}

errors::Result<File> File::Open(const std::string& path, bool nonBlocking) {
  return OpenAt(Dir(), path, nonBlocking);
}

errors::Result<File> File::OpenAt(const Dir& dir, const std::string& name, bool nonBlocking) {
  int fd = openRetrying(dir.descriptor(), name.c_str(),
                        O_RDONLY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
  if (fd < 0) return errors::Fail(errors::FromErrno(errno));
  return File(fd);
}

errors::Result<File> File::StandardInput() {
  int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errors::Fail(errors::FromErrno(errno));
  return File(fd);
}

errors::Result<File> File::StandardOutput() {
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errors::Fail(errors::FromErrno(errno));
  return File(fd);
}

errors::Result<size_t> File::Read(std::span<uint8_t> buf) {
  for (;;) {
    ssize_t n = read(fdOf(fd_), buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return errors::Fail(errors::FromErrno(errno));
  }
}

errors::Result<File> File::Scratch(const std::string& dir) {
  const std::string where = dir.empty() ? "." : dir;
#ifdef O_TMPFILE
  if (int fd = openRetrying(AT_FDCWD, where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0)
    return File(fd);
#endif
  std::string name = JoinPath(where, ".sealwick-scratch-XXXXXX");
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errors::Fail(errors::FromErrno(errno));
  unlink(name.c_str());
  return File(fd);
}

errors::Status File::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fdOf(fd_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(errors::FromErrno(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

errors::Status File::Rewind() {
  if (lseek(fdOf(fd_), 0, SEEK_SET) != 0) return errors::Fail(errors::FromErrno(errno));
  return {};
}

int64_t File::SizeHint() const {
  struct stat st;
  if (fstat(fdOf(fd_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::IsStream() const {
  struct stat st;
  if (fstat(fdOf(fd_), &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

void File::AdviseSequential() {
  (void)posix_fadvise(fdOf(fd_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

namespace {
FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.Regular = S_ISREG(st.st_mode);
  info.Directory = S_ISDIR(st.st_mode);
  info.Link = S_ISLNK(st.st_mode);
  info.Size = static_cast<int64_t>(st.st_size);
  info.Permissions = static_cast<unsigned>(st.st_mode & 07777);
  info.ModifiedNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.Device = static_cast<uint64_t>(st.st_dev);
  info.Inode = static_cast<uint64_t>(st.st_ino);
  return info;
}
}  // namespace

errors::Result<FileInfo> File::Info() const {
  struct stat st;
  if (fstat(fdOf(fd_), &st) != 0) return errors::Fail(errors::FromErrno(errno));
  return infoOf(st);
}

errors::Result<FileInfo> Info(const std::string& path) {
  return Dir().Info(path);
}

errors::Result<FileInfo> LinkInfo(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errors::Fail(errors::FromErrno(errno));
  return infoOf(st);
}

errors::Result<DirLock> DirLock::Acquire(const std::string& path) {
  const std::string dir = SplitDir(path).Dir;
  OwnedFd fd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return errors::Fail(errors::FromErrno(errno));
  int rc;
  do {
    rc = flock(fdOf(fd), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errors::Fail(errors::FromErrno(errno));
  return DirLock(fd.Release());
}

// Closing the last descriptor releases the lock.
DirLock::~DirLock() = default;

errors::Result<FileInfo> Dir::Info(const std::string& name) const {
  struct stat st;
  if (fstatat(descriptor(), name.c_str(), &st, 0) != 0) {
    return errors::Fail(errors::FromErrno(errno));
  }
  return infoOf(st);
}

namespace {

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

errors::Status MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty() || isDir(dir)) return {};
  std::string parent = dir;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  if (size_t slash = parent.rfind('/'); slash != std::string::npos && slash > 0) {
    parent.resize(slash);
    if (auto st = MakeDirs(parent, mode); !st) return st;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    if (err == EEXIST && isDir(dir)) return {};
    if (err == EEXIST) err = ENOTDIR;
    return errors::Fail(errors::FromErrno(err));
  }
  return {};
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return names;
  while (const dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR) continue;
    if (e->d_type == DT_UNKNOWN && isDir(JoinPath(dir, name))) continue;
    names.push_back(std::move(name));
  }
  return names;
}

void RemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::filesystem::path p = std::filesystem::path(dir) / std::filesystem::path(name);
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? std::string(".") : out;
}

PathStyle NativePathStyle() {
  return PathStyle::kPosix;
}

std::string TempDir(std::string_view tmpdir) {
  return tmpdir.empty() ? std::string("/tmp") : std::string(tmpdir);
}

errors::Result<std::string> WorkingDirectory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd) return errors::Fail(errors::FromErrno(errno));
  return std::string(cwd.get());
}

errors::Result<int64_t> Size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errors::Fail(errors::FromErrno(errno));
  return static_cast<int64_t>(st.st_size);
}

namespace {

// The directory part of a name within a directory handle: "." for a bare name.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::mt19937_64& nameSource() {
  // Names only need to be unlikely to collide (O_EXCL settles the rest), so
  // one seeded generator per thread serves every file.
  thread_local std::mt19937_64 rng = [] {
    std::random_device seed;
    return std::mt19937_64((uint64_t{seed()} << 32) ^ seed() ^ static_cast<uint64_t>(getpid()));
  }();
  return rng;
}

// Every name an AtomicWriter gives a file goes through here, under one lock:
// the hidden temporary names (so that AbandonWrites can remove them) and the
// final ones (so that none is given once the writes are abandoned).
struct Names {
  std::mutex mu;
  // Keyed by the directory's descriptor and the name within it; the value
  // keeps that directory open while the name is recorded.
  std::map<std::pair<std::intptr_t, std::string>, Dir> temporary;
  bool abandoned = false;
};

Names& names() {
  // Never destroyed: writers on other threads may outlive static destructors.
  static Names* n = new Names;
  return *n;
}

// A file that replaces another keeps its permissions (never more than the
// caller asked for) and, where this process may give them, its owner and
// group: re-signing must not turn a private 0600 sidecar into one that
// everybody may read, nor hand a user's file to root.
void inheritFrom(int fd, const struct stat& replaced, unsigned mode) {
  (void)fchmod(fd, replaced.st_mode & mode & 0777);
  if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0) (void)fchown(fd, -1, replaced.st_gid);
}

errors::Error abandonedError() {
  return errors::FromErrno(ECANCELED);
}

#ifdef O_TMPFILE
std::string procPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// A nameless file in the target's directory, or -1 when the system or the
// file system has none (the named form is used then).
int openAnonymous(int dirfd, const std::string& name, unsigned mode) {
  // Giving the file a name later goes through /proc.
  static const bool haveProc = access("/proc/self/fd", X_OK) == 0;
  if (!haveProc) return -1;
  return openRetrying(dirfd, directoryOf(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}
#endif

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
  const int dirfd = dir.descriptor();
  struct stat st {};
  const bool exists = fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const bool always = flush == Flush::Always;
  Names& n = names();
  // The regular file being replaced, whose mode and owner the new one keeps.
  const bool replacesFile = exists && S_ISREG(st.st_mode);
#ifdef O_TMPFILE
  if (OwnedFd fd(openAnonymous(dirfd, name, mode)); fd.Valid()) {
    std::lock_guard lock(n.mu);
    if (n.abandoned) return errors::Fail(abandonedError());
    if (replacesFile) inheritFrom(fdOf(fd), st, mode);
    return AtomicWriter(fd.Release(), dir, name, {}, always);
  }
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TempNameFor(name, nameSource());
    // Created and recorded in one step, so AbandonWrites sees every one.
    std::lock_guard lock(n.mu);
    if (n.abandoned) return errors::Fail(abandonedError());
    int fd = openRetrying(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode);
    if (fd >= 0) {
      n.temporary.emplace(std::pair(dirfd, temp), dir);
      if (replacesFile) inheritFrom(fd, st, mode);
      return AtomicWriter(fd, dir, name, std::move(temp), always);
    }
    if (errno != EEXIST) return errors::Fail(errors::FromErrno(errno));
  }
  return errors::Fail(errors::FromErrno(EEXIST));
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
    Names& n = names();
    std::lock_guard lock(n.mu);
    // Not recorded any more: AbandonWrites removed it already.
    if (n.temporary.erase(std::pair(dir_.descriptor(), tempPath_)) > 0) {
      unlinkat(dir_.descriptor(), tempPath_.c_str(), 0);
    }
    tempPath_.clear();
  }
}

errors::Status AtomicWriter::Reserve(uint64_t size) {
  if (!fd_.Valid()) return errors::Fail(errors::FromErrno(EBADF));
#ifdef __linux__
  // fallocate, not posix_fallocate: where the file system has no way to
  // reserve, the emulation would write the whole file twice.
  int rc;
  do {
    // The size stays as written; space past it is given back at Commit.
    rc = fallocate(fdOf(fd_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    int err = errno;
    discard();
    return errors::Fail(errors::FromErrno(err));
  }
  if (rc == 0) reserved_ = size;
#else
  (void)size;
#endif
  return {};
}

errors::Status AtomicWriter::Write(std::string_view data) {
  if (!fd_.Valid()) return errors::Fail(errors::FromErrno(EBADF));
  while (!data.empty()) {
    ssize_t n = write(fdOf(fd_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      discard();
      return errors::Fail(errors::FromErrno(err));
    }
    data.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<uint64_t>(n);
  }
  return {};
}

void AtomicWriter::Retarget(const std::string& name) {
  name_ = name;
  path_ = dir_.IsOpen() ? JoinPath(dir_.Path(), name_) : name_;
}

bool AtomicWriter::nameTaken() const {
  struct stat st {};
  return fstatat(dir_.descriptor(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Only a file that is there needs the flush before the rename: it is the
// good file a crash must not replace with an empty one. A new file that a
// crash loses leaves nothing worse than before the run.
errors::Status AtomicWriter::Commit(Existing existing) {
  // Decided now, on the name the file takes: a provisional name or a file
  // that appeared since Create says nothing about what is replaced.
  if (auto st = seal(Flushes()); !st) return st;
  return place(existing);
}

errors::Status AtomicWriter::seal(bool flush) {
  if (!fd_.Valid()) return errors::Fail(errors::FromErrno(EBADF));
  // Reserved space the content did not use goes back.
  if (reserved_ > written_ && ftruncate(fdOf(fd_), static_cast<off_t>(written_)) != 0) {
    int err = errno;
    discard();
    return errors::Fail(errors::FromErrno(err));
  }
  if (flush && !synced_) {
    if (fsync(fdOf(fd_)) != 0) {
      int err = errno;
      discard();
      return errors::Fail(errors::FromErrno(err));
    }
    synced_ = true;
  }
  return {};
}

errors::Status AtomicWriter::place(Existing existing) {
  if (!fd_.Valid()) return errors::Fail(errors::FromErrno(EBADF));
  return tempPath_.empty() ? commitAnonymous(existing) : commitNamed(existing);
}

namespace {

// Replacing a file costs two waits for the disk: the flush of the new
// content, and on some file systems the release of the old file's blocks
// inside the rename. Both overlap well across threads; more than this many
// gain nothing measurable.
constexpr size_t kCommitThreads = 16;

// Flushes the directory name lies in, relative to dirfd.
errors::Status syncDirectoryAt(int dirfd, const std::string& name) {
  OwnedFd fd(openRetrying(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return errors::Fail(errors::FromErrno(errno));
  // Some file systems cannot flush a directory; that is not a failure to report.
  if (fsync(fdOf(fd)) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return errors::Fail(errors::FromErrno(errno));
  }
  return {};
}

}  // namespace

void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // An unlimited hard limit is not a value the kernel takes for open files.
  if (limit.rlim_cur == RLIM_INFINITY) limit.rlim_cur = 1 << 20;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

std::vector<errors::Status> CommitAll(std::span<AtomicWriter> writers) {
  std::vector<errors::Status> out(writers.size());
  std::vector<size_t> replacing;
  for (size_t i = 0; i < writers.size(); ++i) {
    if (writers[i].Flushes()) {
      replacing.push_back(i);
    } else {
      out[i] = writers[i].Commit();
    }
  }
  if (replacing.empty()) return out;

  // Each thread takes the next writer: flush, then rename. A file's rename
  // waits only for its own flush.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < replacing.size();) {
      const size_t i = replacing[k];
      out[i] = writers[i].Commit();
    }
  };
  const size_t threads = std::min(replacing.size(), kCommitThreads);
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers only means fewer overlapping waits
    }
  }
  work();
  for (auto& h : helpers) h.join();

  // The renames themselves become durable with their directory, flushed
  // through the handle the names were given in.
  std::map<std::pair<std::intptr_t, std::string>, std::vector<size_t>> byDirectory;
  for (size_t i : replacing) {
    const AtomicWriter& w = writers[i];
    if (out[i]) byDirectory[{w.dir_.descriptor(), directoryOf(w.name_)}].push_back(i);
  }
  for (const auto& [dir, members] : byDirectory) {
    if (auto st = syncDirectoryAt(dir.first, dir.second); !st) {
      for (size_t i : members) out[i] = st;
    }
  }
  return out;
}

errors::Status AtomicWriter::commitNamed(Existing existing) {
  if (auto closed = fd_.Close(); !closed) {
    discard();
    return closed;
  }
  int err = 0;
  errors::Error refused;
  {
    Names& n = names();
    std::lock_guard lock(n.mu);
    const int dirfd = dir_.descriptor();
    struct stat st {};
    if (n.abandoned) {
      err = ECANCELED;
    } else if (existing == Existing::kKeep) {
      // A hard link never replaces; the temporary name goes after it.
      if (linkat(dirfd, tempPath_.c_str(), dirfd, name_.c_str(), 0) == 0) {
        unlinkat(dirfd, tempPath_.c_str(), 0);
        n.temporary.erase(std::pair(dirfd, tempPath_));
        tempPath_.clear();
        return {};
      }
      err = errno;
#ifdef RENAME_NOREPLACE
      // A file system without hard links (FAT) may still move without replacing.
      if (err != EEXIST &&
          renameat2(dirfd, tempPath_.c_str(), dirfd, name_.c_str(), RENAME_NOREPLACE) == 0) {
        n.temporary.erase(std::pair(dirfd, tempPath_));
        tempPath_.clear();
        return {};
      }
#endif
    } else if (existing == Existing::kReplaceRegular &&
               fstatat(dirfd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               !S_ISREG(st.st_mode)) {
      refused = S_ISLNK(st.st_mode) ? ErrLink() : ErrNotRegular();
    } else if (renameat(dirfd, tempPath_.c_str(), dirfd, name_.c_str()) != 0) {
      err = errno;
    } else {
      n.temporary.erase(std::pair(dirfd, tempPath_));
      tempPath_.clear();
      return {};
    }
  }
  discard();
  return errors::Fail(refused ? refused : errors::FromErrno(err));
}

errors::Status AtomicWriter::commitAnonymous(Existing existing) {
#ifdef O_TMPFILE
  const std::string self = procPath(fdOf(fd_));
  const int dirfd = dir_.descriptor();
  Names& n = names();
  // A new file takes its name in one step; linkat never replaces, so a file
  // that appeared meanwhile is replaced like an old one below (or, when
  // nothing may be replaced, is the failure).
  if (!synced_ || existing == Existing::kKeep) {
    int err = 0;
    {
      std::lock_guard lock(n.mu);
      if (n.abandoned) {
        err = ECANCELED;
      } else if (linkat(AT_FDCWD, self.c_str(), dirfd, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        err = errno;
      }
    }
    if (err == 0) {
      discard();
      return {};
    }
    if (err != EEXIST || existing == Existing::kKeep) {
      discard();
      return errors::Fail(errors::FromErrno(err));
    }
    // The file that appeared is replaced like an old one: flushed first.
    if (auto st = seal(true); !st) return st;
  }
  // Replacing: give the file a hidden name, then rename that over the
  // target. Only a kill between the two steps could leave the hidden name.
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string temp = TempNameFor(name_, nameSource());
    std::lock_guard lock(n.mu);
    if (n.abandoned) {
      err = ECANCELED;
    } else if (linkat(AT_FDCWD, self.c_str(), dirfd, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      n.temporary.emplace(std::pair(dirfd, temp), dir_);
      tempPath_ = std::move(temp);
      err = 0;
    } else {
      err = errno;
    }
  }
  if (err == 0) return commitNamed(existing);
  discard();
  return errors::Fail(errors::FromErrno(err));
#else
  discard();
  return errors::Fail(errors::FromErrno(ENOTSUP));
#endif
}

void AbandonWrites() {
  Names& n = names();
  std::lock_guard lock(n.mu);
  n.abandoned = true;
  for (const auto& [key, dir] : n.temporary) unlinkat(dir.descriptor(), key.second.c_str(), 0);
  n.temporary.clear();
}

}  // namespace sealwick::fileio
