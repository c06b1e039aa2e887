// SPDX-License-Identifier: Apache-2.0
// The file-system calls of the whole system, kept in one place: reading
// files, replacing them atomically, creating and listing directories, and
// joining paths. Errors are the system's own texts (strerror, as
// errors::SystemError) so that callers can wrap them under their fixed
// messages and still tell "not there" from other failures.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.h"

namespace sealwick::fileio {

// What the file system says about a file.
struct FileInfo {
  bool Regular = false;
  bool Directory = false;
  bool Link = false;  // a symbolic link (only from LinkInfo, which does not follow it)
  int64_t Size = 0;
  unsigned Permissions = 0;   // the mode's permission bits (0644, ...)
  int64_t ModifiedNanos = 0;  // modification time, nanoseconds since 1970
  // Together they name the file, whatever path leads to it.
  uint64_t Device = 0;
  uint64_t Inode = 0;

  bool SameFile(const FileInfo& other) const {
    return Device == other.Device && Inode == other.Inode;
  }
};

// An open descriptor (a HANDLE on Windows), closed when the value goes: the
// one owner of every descriptor this package keeps beyond a single call.
class OwnedFd {
 public:
  static constexpr std::intptr_t kNone = -1;

  OwnedFd() = default;
  explicit OwnedFd(std::intptr_t fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Reset(); }

  std::intptr_t Get() const { return fd_; }
  bool Valid() const { return fd_ != kNone; }
  // Hands the descriptor over; this value holds none after.
  std::intptr_t Release() { return std::exchange(fd_, kNone); }
  // Closes the one held, if any, and holds fd instead.
  void Reset(std::intptr_t fd = kNone);
  // Closes it now, with what the close reports: a write error the file
  // system deferred (network file systems) shows only here.
  errors::Status Close();

 private:
  std::intptr_t fd_ = kNone;
};

class AtomicWriter;
std::vector<errors::Status> CommitAll(std::span<AtomicWriter> writers);
void AbandonWrites();

// A directory held open, so that names looked up through it stay in the
// directory that was opened even when its path is renamed or replaced
// meanwhile (by a link to elsewhere, say). Copies share one descriptor,
// closed when the last copy goes. The default value is no handle at all:
// names are then paths, taken from the working directory as given, which is
// what the path-based functions do.
class Dir {
 public:
  Dir() = default;

  // The directory at path, links followed.
  static errors::Result<Dir> Open(const std::string& path);
  // The subdirectory name of this one; a link there is refused (ELOOP or
  // ENOTDIR), so a walk never leaves the tree it started in.
  errors::Result<Dir> OpenChild(const std::string& name) const;

  // The path it was opened by, for messages and printed names; empty for
  // the default value.
  const std::string& Path() const;
  // Whether it holds a directory (false for the default value).
  bool IsOpen() const { return handle_ != nullptr; }

  enum class Kind { kDirectory, kOther, kUnknown };
  struct Entry {
    std::string Name;
    Kind Type;  // the entry's own type: a link is kOther whatever it names
  };
  // Appends the entries other than "." and ".." to out; the error when the
  // directory can't be read to the end (what was read is kept).
  errors::Status List(std::vector<Entry>* out) const;

  // The facts of the file name names here (links followed).
  errors::Result<FileInfo> Info(const std::string& name) const;

 private:
  friend class File;
  friend class AtomicWriter;
  friend std::vector<errors::Status> CommitAll(std::span<AtomicWriter> writers);
  friend void AbandonWrites();
  struct Handle;
  explicit Dir(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
  // The descriptor names are looked up from (AT_FDCWD for the default
  // value); on Windows the directory's HANDLE, which keeps it from being
  // renamed or removed while it is held.
  std::intptr_t descriptor() const;

  std::shared_ptr<const Handle> handle_;
};

// A file named through its directory's handle: Name within Parent, and
// Path, the same file as the user reads it (for messages and output).
struct FileAt {
  Dir Parent;
  std::string Name;
  std::string Path;

  // A plain path, looked up from the working directory when used.
  static FileAt OfPath(const std::string& path) { return FileAt{Dir(), path, path}; }
};

// A file opened for reading; closed when the value goes.
class File {
 public:
  // nonBlocking: opening a FIFO does not wait for a writer (reads on
  // regular files are unaffected).
  static errors::Result<File> Open(const std::string& path, bool nonBlocking = false);
  // name within dir; links are followed as Open does.
  static errors::Result<File> OpenAt(const Dir& dir, const std::string& name,
                                     bool nonBlocking = false);
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  // Fills up to buf.size() bytes; 0 at the end of the file. Interrupted
  // reads are retried.
  errors::Result<size_t> Read(std::span<uint8_t> buf);
  // The size the file system reports for the open file (-1 if unknown).
  int64_t SizeHint() const;
  // True for a FIFO, socket or character device: a stream that may never end.
  bool IsStream() const;
  // Tells the kernel the file is read once from start to end, so it reads
  // ahead generously and need not keep the pages.
  void AdviseSequential();
  errors::Result<FileInfo> Info() const;
  // The rest of the file. More than limit bytes fail with ErrTooLarge().
  errors::Result<std::string> ReadAll(size_t limit = std::numeric_limits<size_t>::max());

  // A file with no name in dir, open for writing and reading back, gone
  // when closed: for bytes that must wait before anyone may see them (a
  // decrypted document before its tag is checked).
  static errors::Result<File> Scratch(const std::string& dir);
  // Writes all of data (a scratch file).
  errors::Status Write(std::string_view data);
  // Back to the start, for reading what was written.
  errors::Status Rewind();

  // The process's standard input or output, as a handle of its own (closing
  // it leaves the stream open): for "-" on the command line.
  static errors::Result<File> StandardInput();
  static errors::Result<File> StandardOutput();

  // Closes it before the value goes: Windows will not rename over a file
  // that is still open, and an output may replace its own input.
  void Close() { fd_.Reset(); }

 private:
  explicit File(std::intptr_t fd) : fd_(fd) {}
  OwnedFd fd_;
};

// Opens a file that is to be read whole (a key, config.json, a sidecar):
// without waiting, since a FIFO would wait for a writer that never comes,
// and only when it is a regular file, since a device such as /dev/zero
// never ends. A directory fails with EISDIR, anything else that is not a
// regular file with ErrNotRegular().
errors::Result<File> OpenRegular(const std::string& path);

// The whole content of the regular file at path (OpenRegular). A file over
// limit bytes fails with an error whose text names the limit ("file is
// larger than 64 KiB") and which wraps ErrTooLarge().
errors::Result<std::string> ReadAll(const std::string& path, size_t limit);

// The error of File::ReadAll for a file larger than its limit.
const errors::Error& ErrTooLarge();
// The error for a FIFO, socket or device where a file was expected.
const errors::Error& ErrNotRegular();
// The error for a symbolic link (or another reparse point) where a file is
// to be written: it is neither replaced nor written through.
const errors::Error& ErrLink();

// A byte count as people read limits: "64 KiB", "16 MiB", "1000 bytes".
std::string SizeText(uint64_t bytes);

// Whether err (or what it wraps) says the file is not there.
bool IsNotExist(const errors::Error& err);

// Creates dir and its missing parents with the given permissions (under the
// umask); an existing directory is fine.
errors::Status MakeDirs(const std::string& dir, unsigned mode);

// Names of the entries of dir that are not directories (links not
// followed), in no particular order; empty when dir cannot be listed.
std::vector<std::string> ListFiles(const std::string& dir);

// Removes a file; best effort, for clean-ups whose failure changes nothing.
void RemoveFile(const std::string& path);

// How a system spells paths: POSIX separates elements with "/" alone;
// Windows with "/" or "\", after a root that may hold a drive ("C:\", or
// "C:" for that drive's current directory) or a share ("\\server\share\").
// The functions below take the system's own unless told otherwise.
enum class PathStyle { kPosix, kWindows };
PathStyle NativePathStyle();

// dir and name joined with one separator and cleaned: no "." parts, ".."
// parts resolved lexically, no doubled or trailing separator; "." for
// nothing. A name with a root of its own replaces dir (on Windows its drive
// alone may be kept: "C:\docs" and "x" give "C:/docs/x", Windows paths are
// written with "/" inside the programs).
std::string JoinPath(std::string_view dir, std::string_view name);

// path split before its last element, as given: the directory part with its
// final separator or root (empty when there is none) and the rest. Joining
// the two gives path back.
struct DirAndName {
  std::string Dir;
  std::string Name;
};
DirAndName SplitDir(std::string_view path, PathStyle style = NativePathStyle());

// The last element of path, trailing separators ignored ("r.pdf" for
// "C:\docs\r.pdf" on Windows, "docs" for "docs/"); a root is its own last
// element ("/", "C:\"), and "" gives ".".
std::string BaseName(std::string_view path, PathStyle style = NativePathStyle());
// The directory that holds path's last element, trailing separators
// ignored: "." for a plain name, the root for an element of the root ("/",
// "C:\", or "C:" for "C:r.pdf").
std::string DirName(std::string_view path, PathStyle style = NativePathStyle());
// Whether path names the same file from any working directory: "/..." on
// POSIX; on Windows "C:\..." or "\\server\share\...", not "C:x" or "\x".
bool IsAbsolute(std::string_view path, PathStyle style = NativePathStyle());

// Where temporary files go: on Windows the system's folder for them
// (GetTempPathW), elsewhere tmpdir (the caller's TMPDIR), or /tmp when it is
// empty.
std::string TempDir(std::string_view tmpdir);
// The working directory as the system reports it.
errors::Result<std::string> WorkingDirectory();

// The size in bytes of the file at path (links followed).
errors::Result<int64_t> Size(const std::string& path);
// The facts of the file at path (links followed).
errors::Result<FileInfo> Info(const std::string& path);
// The facts of the entry at path itself: a symbolic link is not followed.
errors::Result<FileInfo> LinkInfo(const std::string& path);

// An advisory lock (flock) on the directory that holds path, held until the
// value goes: writers that replace files of one directory in several steps
// take it around those steps, so that their steps never interleave. Other
// programs are not held back, and no file is made for it.
class DirLock {
 public:
  static errors::Result<DirLock> Acquire(const std::string& path);
  DirLock(DirLock&&) noexcept = default;
  DirLock& operator=(DirLock&&) = delete;
  ~DirLock();

 private:
  explicit DirLock(std::intptr_t fd) : fd_(fd) {}
  OwnedFd fd_;  // on Windows a mutex's HANDLE
};

// Writes a file so that a reader only ever sees the old content or the
// complete new one: the bytes go to a temporary file beside the target, which
// takes the target's name in one step when it is complete. Where the system
// can (Linux O_TMPFILE), the temporary file has no name at all until then,
// so a process killed while writing leaves nothing behind; elsewhere it is a
// hidden file (".<name>.tmp-XXXXXXXX") renamed over the target (on Windows
// marked for deletion until then, so a kill leaves nothing either). When a file
// is being replaced, the new bytes are flushed to disk first, so a crash
// can't swap a good file for an empty one; a file that did not exist before
// skips the flush (losing it in a crash loses nothing that was there) unless
// the caller asks for it. A writer that is dropped before Commit leaves the
// target untouched and no temporary file.
class AtomicWriter {
 public:
  enum class Flush { WhenReplacing, Always };
  // mode: the new file's permissions, under the umask.
  static errors::Result<AtomicWriter> Create(const std::string& path, unsigned mode = 0666,
                                             Flush flush = Flush::WhenReplacing);
  // The file name within dir: the temporary file, the final name and the
  // flush of the directory all go through dir's handle, and a link at the
  // final name is replaced, never followed.
  static errors::Result<AtomicWriter> Create(const Dir& dir, const std::string& name,
                                             unsigned mode = 0666,
                                             Flush flush = Flush::WhenReplacing);
  AtomicWriter(AtomicWriter&& other) noexcept;
  AtomicWriter& operator=(AtomicWriter&&) = delete;
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;
  ~AtomicWriter();

  // Allocates disk space for a file of `size` bytes up front, where the
  // file system can, so that a full disk shows before any writing. A
  // failure discards the writer.
  errors::Status Reserve(uint64_t size);

  errors::Status Write(std::string_view data);
  errors::Status Write(std::span<const uint8_t> data) {
    return Write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  // What Commit does with an entry already at the target name, which it
  // examines without following a link.
  enum class Existing {
    kReplace,         // whatever it is; a link is replaced, never followed
    kReplaceRegular,  // only a regular file: a link fails with ErrLink(),
                      // anything else with ErrNotRegular()
    kKeep,            // nothing: the name is taken only while it is free, in one
                      // step (never a rename over it), else EEXIST
  };
  // fsync (when replacing), then the target name. After a failure the
  // temporary file is gone and the target untouched.
  errors::Status Commit(Existing existing = Existing::kReplace);

  // Changes the name the file takes at Commit, within the same directory:
  // for a file whose name is only learnt while it is written.
  void Retarget(const std::string& name);

  // The temporary file's name (within the directory's handle when the
  // writer was made with one); empty while it has none.
  const std::string& TempPath() const { return tempPath_; }
  const std::string& Path() const { return path_; }
  // Whether Commit flushes the content to disk before naming it: something
  // is at the name the file takes now (the final one, after a Retarget
  // too), or the caller asked for it. Commit asks again as it commits.
  bool Flushes() const { return alwaysFlush_ || nameTaken(); }

 private:
  friend std::vector<errors::Status> CommitAll(std::span<AtomicWriter> writers);
  AtomicWriter(std::intptr_t fd, Dir dir, std::string name, std::string tempPath, bool alwaysFlush);
  // Whether an entry (of any kind, a link not followed) is at name_ now.
  bool nameTaken() const;
  // Commit in two halves: the content made final (and flushed when asked),
  // then the name.
  errors::Status seal(bool flush);
  errors::Status place(Existing existing = Existing::kReplace);
  errors::Status commitNamed(Existing existing);
  errors::Status commitAnonymous(Existing existing);
  void discard();

  OwnedFd fd_;
  Dir dir_;
  std::string name_;         // within dir_ (a path when dir_ is the default)
  std::string path_;         // dir_'s path and name_, for messages
  std::string tempPath_;     // within dir_; empty for an anonymous file
  bool alwaysFlush_ = true;  // Flush::Always
  bool synced_ = false;      // the content was flushed to disk
  uint64_t reserved_ = 0;
  uint64_t written_ = 0;
};

// Commits many writers at once and pays for durability per group rather
// than per file: the writers that replace a file are flushed and named by
// several threads at a time (so the waits for the disk overlap), the others
// are named at once, and every directory in which a file was replaced is
// flushed once at the end. A replaced file is still flushed before its own
// rename, so a crash at any point leaves it old or new, never empty. One
// status per writer, in order; one writer's failure leaves the others alone.
std::vector<errors::Status> CommitAll(std::span<AtomicWriter> writers);

// Raises this process's limit on open files to the most it may have, for a
// run that keeps a handle on every directory it will write in. Best effort.
void RaiseOpenFileLimit();

// For a program that ends while writers may still run on other threads (a
// screen the user left, a signal): removes the temporary files of every
// writer not yet committed and makes every later Create and Commit in this
// process fail, so that nothing partial is left and nothing new takes a name
// while the process goes down. Cannot be undone.
void AbandonWrites();

}  // namespace sealwick::fileio
