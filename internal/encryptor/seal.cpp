// The streamed seal. One buffer pair serves the whole file: the body is read
// in chunks that fill the buffer (a multiple of 3 bytes, so the chunks'
// Base64 texts join into exactly the Base64 of the whole file), encoded into
// the output buffer, encrypted there in place and written. Chunks are 1 MiB
// of output, large enough that the cipher runs on its wide code path and the
// system calls cost little.
#include "encryptor/seal.h"

#include <cerrno>
#include <memory>
#include <vector>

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

}  // namespace

errors::Result<fileio::File> OpenInput(const std::string& path) {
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

std::expected<SealedFile, SealError> SealToFile(const Plaintext& plaintext,
                                                const crypto::X25519PublicKey& recipient,
                                                const std::string& outputPath,
                                                const crypto::FixedEphemeral* fixed) {
  using Step = SealError::Step;
  auto sealer = crypto::Sealer::New(recipient, fixed);
  if (!sealer) return fail(Step::Seal, sealer.error());
  auto out = fileio::AtomicWriter::Create(outputPath, kOutputMode);
  if (!out) return fail(Step::Write, out.error());

  uint64_t written = 0;
  auto emit = [&](std::span<const uint8_t> bytes) -> errors::Status {
    written += bytes.size();
    return out->Write(bytes);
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
    const size_t inSize = plaintext.Base64 ? kChunkBase64In : kChunkOut;
    std::unique_ptr<uint8_t[]> outBuf(new uint8_t[kChunkOut]);
    std::unique_ptr<uint8_t[]> inBuf(plaintext.Base64 ? new uint8_t[inSize] : nullptr);
    uint8_t* readInto = plaintext.Base64 ? inBuf.get() : outBuf.get();
    for (;;) {
      auto n = readFull(*plaintext.Body, readInto, inSize);
      if (!n) return fail(Step::Read, n.error());
      if (*n == 0) break;
      size_t len = *n;
      if (plaintext.Base64) {
        len = encoding::Base64EncodeTo(std::span<const uint8_t>(inBuf.get(), *n),
                                     reinterpret_cast<char*>(outBuf.get()));
      }
      std::span<uint8_t> chunk(outBuf.get(), len);
      if (auto st = sealer->Update(chunk, chunk.data()); !st) return fail(Step::Seal, st.error());
      if (auto st = emit(chunk); !st) return fail(Step::Write, st.error());
      if (*n < inSize) break;  // the end of the file
    }
  }

  if (auto r = sealCopy(plaintext.Suffix); !r) return std::unexpected(r.error());
  auto tag = sealer->Final();
  if (!tag) return fail(Step::Seal, tag.error());
  if (auto st = emit(*tag); !st) return fail(Step::Write, st.error());
  return SealedFile{std::move(*out), written};
}

}  // namespace sealwick::encryptor
