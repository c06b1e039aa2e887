// The file-system calls of the key loaders, the hasher and the sidecar
// writer, kept in one place. Errors are the system's own texts (strerror) so
// that callers can wrap them under their fixed messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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
  // Tells the kernel the file is read once from start to end, so it reads
  // ahead generously and need not keep the pages.
  void AdviseSequential();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The whole content of a file.
errors::Result<std::string> ReadAll(const std::string& path);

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
  static errors::Result<AtomicWriter> Create(const std::string& path);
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
