// SPDX-License-Identifier: Apache-2.0
// The streamed seal. The body is read in chunks that fill the input buffer (a
// multiple of 3 bytes, so the chunks' Base64 texts join into exactly the
// Base64 of the whole file), encoded into an output buffer, encrypted there
// in place and handed to a writer thread, which writes it while the next
// chunk is read, encoded and encrypted into the other output buffer. Writing
// to the page cache costs about as much as all the rest, so the overlap
// nearly halves the time. Chunks are 1 MiB of output, large enough that the
// cipher runs on its wide code path and the system calls cost little.
#include "encryptor/seal.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "crypto/sign.h"
#include "encoding/base64.h"

namespace sealwick::encryptor {
namespace {

constexpr size_t kChunkOut = size_t{1} << 20;
// Input bytes per Base64 chunk: 3/4 of the output, a multiple of 3.
constexpr size_t kChunkBase64In = kChunkOut / 4 * 3;
static_assert(kChunkBase64In % 3 == 0);

std::unexpected<SealError> fail(SealError::Step where, errors::Error err) {
  return std::unexpected(SealError{where, std::move(err)});
}

// Fills buf as far as the file goes; short only at its end.
errors::Result<size_t> readFull(fileio::File& f, uint8_t* buf, size_t size) {
  size_t have = 0;
  while (have < size) {
    auto n = f.Read(std::span(buf + have, size - have));
    if (!n) return errors::Fail(n.error());
    if (*n == 0) break;
    have += *n;
  }
  return have;
}

// Writes handed-over buffers on its own thread, one at a time, in order.
// Hand waits until the previous buffer is written, so with two buffers the
// caller always fills the one that is not being written. When no thread can
// be started, Hand writes in turn: slower, not wrong.
using WriteFunc = std::function<errors::Status(std::span<const uint8_t>)>;

class writeBehind {
 public:
  explicit writeBehind(WriteFunc out) : out_(std::move(out)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // thread_ stays empty; Hand writes itself.
    }
  }
  ~writeBehind() { stop(); }
  writeBehind(const writeBehind&) = delete;
  writeBehind& operator=(const writeBehind&) = delete;

  // data must stay untouched until the next Hand or Wait returns.
  errors::Status Hand(std::span<const uint8_t> data) {
    if (!thread_.joinable()) {
      if (status_) status_ = out_(data);
      return status_;
    }
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return !pending_; });
    if (!status_) return status_;
    data_ = data;
    pending_ = true;
    work_.notify_one();
    return {};
  }

  // Waits until everything handed over is written; the first write error.
  errors::Status Wait() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return !pending_; });
    return status_;
  }

  // Waits and ends the thread.
  void stop() {
    {
      std::unique_lock lock(mu_);
      idle_.wait(lock, [&] { return !pending_; });
      done_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return pending_ || done_; });
      if (!pending_) return;
      const std::span<const uint8_t> data = data_;
      const bool failed = !status_;
      lock.unlock();
      errors::Status st = failed ? errors::Status{} : out_(data);
      lock.lock();
      if (!st && status_) status_ = st;
      pending_ = false;
      idle_.notify_all();
    }
  }

  WriteFunc out_;
  std::mutex mu_;
  std::condition_variable work_, idle_;
  std::span<const uint8_t> data_;
  bool pending_ = false;
  bool done_ = false;
  errors::Status status_;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace

errors::Status CheckOutputPath(const std::string& path) {
  auto info = fileio::LinkInfo(path);
  if (!info || info->Regular) return {};
  if (info->Directory) return errors::Fail(errors::Wrap(errors::FromErrno(EISDIR), path));
  if (info->Link)
    return errors::Fail(
        errors::Newf("%q is a symbolic link; it is neither replaced nor written through", path));
  return errors::Fail(errors::Newf("%q is not a regular file; it is not replaced", path));
}

errors::Status CommitOutput(fileio::AtomicWriter& out) {
  auto st = out.Commit(fileio::AtomicWriter::Existing::kReplaceRegular);
  if (!st && (st.error() == fileio::ErrLink() || st.error() == fileio::ErrNotRegular())) {
    if (auto again = CheckOutputPath(out.Path()); !again) return again;
  }
  if (!st) return errors::Fail(errors::Wrap(st.error(), out.Path()));
  return st;
}

errors::Status CheckUnchanged(const std::string& path, const fileio::FileInfo& opened) {
  auto now = fileio::Info(path);
  if (!now || !now->SameFile(opened) || now->Size != opened.Size ||
      now->ModifiedNanos != opened.ModifiedNanos) {
    return errors::Fail(crypto::ErrFileChanged());
  }
  return {};
}

errors::Result<fileio::File> OpenInput(const std::string& path) {
  if (path == kStandardStream) return fileio::File::StandardInput();
  // Non-blocking so that opening a FIFO without a writer does not wait.
  auto file = fileio::File::Open(path, /*nonBlocking=*/true);
  if (!file) return errors::Fail(file.error());
  auto info = file->Info();
  if (!info) return errors::Fail(info.error());
  if (info->Directory) return errors::Fail(errors::FromErrno(EISDIR));
  if (!info->Regular) return errors::Fail(errors::Plain("not a regular file"));
  file->AdviseSequential();
  return file;
}

StepWords WordsFor(SealError::Step step) {
  switch (step) {
    case SealError::Step::Key:
      return {"failed to load recipient public key", "Error loading public key"};
    case SealError::Step::Read:
      return {"failed to read file", "Error reading file"};
    case SealError::Step::Seal:
      return {"", "Error"};
    case SealError::Step::Write:
      return {"failed to write .enc file", "Error writing output"};
    case SealError::Step::Meta:
      return {"failed to write .meta file", "Error writing output"};
  }
  return {"", "Error"};
}

errors::Error Cause(const SealError& e) {
  return e.Path.empty() ? e.Err : errors::Wrap(e.Err, e.Path);
}

errors::Error Describe(const SealError& e) {
  const std::string_view wrap = WordsFor(e.Where).Wrap;
  return wrap.empty() ? Cause(e) : errors::Wrap(Cause(e), std::string(wrap));
}

std::string NameOf(const std::string& path, bool output) {
  if (path != kStandardStream) return path;
  return output ? "standard output" : "standard input";
}

namespace {

// The seal itself, into whatever write takes: header, prefix, body, suffix
// and tag, in order. The envelope's size, or where it failed.
std::expected<uint64_t, SealError> sealInto(const Plaintext& plaintext,
                                            const crypto::X25519PublicKey& recipient,
                                            const WriteFunc& write,
                                            const std::function<errors::Status(uint64_t)>& reserve,
                                            const crypto::FixedEphemeral* fixed) {
  using Step = SealError::Step;
  auto sealer = crypto::Sealer::New(recipient, fixed);
  if (!sealer) return fail(Step::Seal, sealer.error());
  // The disk space up front: a full disk shows now rather than gigabytes
  // later, and the file system lays the file out in one go.
  std::optional<fileio::FileInfo> bodyInfo = plaintext.BodyInfo;
  uint64_t body = 0;
  if (plaintext.Body != nullptr && !plaintext.Stream) {
    if (!bodyInfo) {
      auto info = plaintext.Body->Info();
      if (!info) return fail(Step::Read, info.error());
      bodyInfo = *info;
    }
    body = static_cast<uint64_t>(bodyInfo->Size);
    const uint64_t size = crypto::kEnvelopeOverhead + plaintext.Prefix.size() +
                          (plaintext.Base64 ? encoding::Base64EncodedLength(body) : body) +
                          plaintext.Suffix.size();
    if (reserve) {
      if (auto st = reserve(size); !st) return fail(Step::Write, st.error());
    }
  }

  // Two output buffers (one filled while the other is written) and, for
  // Base64, the input buffer.
  const size_t inSize = plaintext.Base64 ? kChunkBase64In : kChunkOut;
  std::unique_ptr<uint8_t[]> outBufs[2], inBuf;
  if (plaintext.Body != nullptr) {
    for (auto& b : outBufs) b.reset(new uint8_t[kChunkOut]);
    if (plaintext.Base64) inBuf.reset(new uint8_t[inSize]);
  }
  uint64_t written = 0;
  uint64_t bodyRead = 0;
  // Declared after the buffers, so its thread has ended before they go, on
  // every path.
  writeBehind behind(write);
  // Small pieces (header, prefix, suffix, tag) are written in turn, once
  // the thread is idle.
  auto emit = [&](std::span<const uint8_t> bytes) -> errors::Status {
    if (auto st = behind.Wait(); !st) return st;
    written += bytes.size();
    return write(bytes);
  };
  // Seals plain bytes held elsewhere (prefix, suffix) through a copy.
  std::vector<uint8_t> small;
  auto sealCopy = [&](std::string_view text) -> std::expected<void, SealError> {
    small.assign(text.begin(), text.end());
    if (auto st = sealer->Update(small, small.data()); !st) return fail(Step::Seal, st.error());
    if (auto st = emit(small); !st) return fail(Step::Write, st.error());
    return {};
  };

  if (auto st = emit(sealer->Header()); !st) return fail(Step::Write, st.error());
  if (auto r = sealCopy(plaintext.Prefix); !r) return std::unexpected(r.error());

  if (plaintext.Body != nullptr) {
    for (size_t k = 0;; k ^= 1) {
      uint8_t* outBuf = outBufs[k].get();
      auto n = readFull(*plaintext.Body, plaintext.Base64 ? inBuf.get() : outBuf, inSize);
      if (!n) return fail(Step::Read, n.error());
      if (*n == 0) break;
      bodyRead += *n;
      if (plaintext.OnRead) plaintext.OnRead(bodyRead, body);
      size_t len = *n;
      if (plaintext.Base64) {
        len = encoding::Base64EncodeTo(std::span<const uint8_t>(inBuf.get(), *n),
                                       reinterpret_cast<char*>(outBuf));
      }
      std::span<uint8_t> chunk(outBuf, len);
      if (auto st = sealer->Update(chunk, chunk.data()); !st) return fail(Step::Seal, st.error());
      if (auto st = behind.Hand(chunk); !st) return fail(Step::Write, st.error());
      written += len;
      if (*n < inSize) break;  // the end of the file
    }
    // The bytes sealed must be the whole of one unchanged file, as the
    // signer holds its digests to.
    if (!plaintext.Stream) {
      auto after = plaintext.Body->Info();
      if (!after || after->Size != bodyInfo->Size ||
          after->ModifiedNanos != bodyInfo->ModifiedNanos ||
          bodyRead != static_cast<uint64_t>(bodyInfo->Size) || !after->SameFile(*bodyInfo)) {
        return fail(Step::Read, crypto::ErrFileChanged());
      }
    }
  }

  if (auto r = sealCopy(plaintext.Suffix); !r) return std::unexpected(r.error());
  auto tag = sealer->Final();
  if (!tag) return fail(Step::Seal, tag.error());
  if (auto st = emit(*tag); !st) return fail(Step::Write, st.error());
  behind.stop();
  if (auto st = behind.Wait(); !st) return fail(Step::Write, st.error());
  return written;
}

// Names the file a read or write failure concerns.
SealError named(SealError e, const Plaintext& plaintext, const std::string& output) {
  if (e.Where == SealError::Step::Read) e.Path = plaintext.Name;
  if (e.Where == SealError::Step::Write) e.Path = output;
  return e;
}

}  // namespace

std::expected<SealedFile, SealError> SealToFile(const Plaintext& plaintext,
                                                const crypto::X25519PublicKey& recipient,
                                                const std::string& outputPath,
                                                const crypto::FixedEphemeral* fixed) {
  auto out = fileio::AtomicWriter::Create(outputPath, kOutputMode);
  if (!out) return std::unexpected(SealError{SealError::Step::Write, out.error(), outputPath});
  auto size = sealInto(
      plaintext, recipient, [&](std::span<const uint8_t> b) { return out->Write(b); },
      [&](uint64_t n) { return out->Reserve(n); }, fixed);
  if (!size) return std::unexpected(named(size.error(), plaintext, outputPath));
  return SealedFile{std::move(*out), *size};
}

std::expected<uint64_t, SealError> SealToStream(const Plaintext& plaintext,
                                                const crypto::X25519PublicKey& recipient,
                                                fileio::File& output,
                                                const crypto::FixedEphemeral* fixed) {
  auto size = sealInto(
      plaintext, recipient,
      [&](std::span<const uint8_t> b) {
        return output.Write(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      },
      nullptr, fixed);
  if (!size) return std::unexpected(named(size.error(), plaintext, "standard output"));
  return size;
}

}  // namespace sealwick::encryptor
