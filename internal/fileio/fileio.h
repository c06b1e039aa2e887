// The file-system calls of the whole system, kept in one place: reading
// files, replacing them atomically, creating and listing directories, and
// joining paths. Errors are the system's own texts (strerror, as
// errors::SystemError) so that callers can wrap them under their fixed
// messages and still tell "not there" from other failures.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace sealwick::fileio {

// A file opened for reading; closed when the value goes.
class File {
 public:
  // nonBlocking: opening a FIFO does not wait for a writer (reads on
  // regular files are unaffected).
  static errors::Result<File> Open(const std::string& path, bool nonBlocking = false);
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Fills up to buf.size() bytes; 0 at the end of the file. Interrupted
  // reads are retried.
  errors::Result<size_t> Read(std::span<uint8_t> buf);
  // The size the file system reports for the open file (-1 if unknown).
  int64_t SizeHint() const;
  // True for a FIFO, socket or character device: a stream that may never end.
  bool IsStream() const;
  bool IsDirectory() const;
  // The rest of the file. More than limit bytes fail with ErrTooLarge().
  errors::Result<std::string> ReadAll(size_t limit = std::numeric_limits<size_t>::max());
  // Tells the kernel the file is read once from start to end, so it reads
  // ahead generously and need not keep the pages.
  void AdviseSequential();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The whole content of a file.
errors::Result<std::string> ReadAll(const std::string& path);

// The error of File::ReadAll for a file larger than its limit.
const errors::Error& ErrTooLarge();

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

// dir and name joined with one "/" and cleaned: no "." parts, ".." parts
// resolved lexically, no doubled or trailing separator; "." for nothing.
std::string JoinPath(std::string_view dir, std::string_view name);

// The size in bytes of the file at path (links followed).
errors::Result<int64_t> Size(const std::string& path);

// Writes a file so that a reader only ever sees the old content or the
// complete new one: the bytes go to a temporary file beside the target and
// the temporary file is renamed over the target. When a file is being
// replaced, the new bytes are flushed to disk before the rename, so a crash
// can't swap a good file for an empty one; a file that did not exist before
// skips the flush (losing it in a crash loses nothing that was there). A
// writer that is dropped before Commit removes its temporary file.
class AtomicWriter {
 public:
  struct Options {
    // The temporary file is named tempPrefix plus a random part in the
    // target's directory; empty: "." + the target's name + ".tmp-" + random.
    std::string_view TempPrefix;
    // Flush to disk before the rename also when nothing is being replaced.
    bool AlwaysFlush = false;
  };
  static errors::Result<AtomicWriter> Create(const std::string& path);
  static errors::Result<AtomicWriter> Create(const std::string& path, const Options& options);
  AtomicWriter(AtomicWriter&& other) noexcept;
  AtomicWriter& operator=(AtomicWriter&&) = delete;
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;
  ~AtomicWriter();

  errors::Status Write(std::string_view data);
  // fsync (when replacing), close, rename over the target. After a failure the temporary file
  // is gone and the target untouched.
  errors::Status Commit();

  const std::string& TempPath() const { return tempPath_; }

 private:
  AtomicWriter(int fd, std::string path, std::string tempPath, bool flush)
      : fd_(fd), path_(std::move(path)), tempPath_(std::move(tempPath)), flush_(flush) {}
  void discard();

  int fd_ = -1;
  std::string path_;
  std::string tempPath_;
  bool flush_ = true;
};

}  // namespace sealwick::fileio
