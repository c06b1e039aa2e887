// SPDX-License-Identifier: Apache-2.0
// Sealing a file into an envelope on disk without holding it in memory: the
// plaintext (a prefix, the file's bytes raw or as Base64, a suffix) passes in
// chunks through one AES-256-GCM context into a temporary file beside the
// output, which takes the output's name only when the caller commits it. So
// memory stays at a few megabytes whatever the file's size, and a failure or
// a kill never leaves a partial envelope or disturbs an earlier one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/encrypt.h"
#include "errors/errors.h"
#include "fileio/fileio.h"

namespace sealwick::encryptor {

// Envelopes are created read-write for the owner and readable by others.
inline constexpr unsigned kOutputMode = 0644;

// What the plaintext is made of.
struct Plaintext {
  std::string_view Prefix;
  fileio::File* Body = nullptr;
  bool Base64 = false;  // the body goes in as padded standard Base64
  std::string_view Suffix;
  // The body's facts when it was opened: a body whose size or modification
  // time differ at the end of the read, or that gave another number of
  // bytes, fails with crypto::ErrFileChanged() (Step::Read), so that an
  // envelope never holds a state the file was never in. Unset: the facts
  // when sealing starts.
  std::optional<fileio::FileInfo> BodyInfo;
  // Called after each piece of the body is read: bytes read so far, and
  // the body's size (0 for a stream).
  std::function<void(uint64_t done, uint64_t total)> OnRead = {};
  // The body is a stream (standard input): read to its end, its size
  // known only then, so BodyInfo and the unchanged-file check play no part.
  bool Stream = false;
  // The body's name in messages.
  std::string Name = {};
};

// Where a run failed once its recipient was known: loading the recipient's
// key (direct mode's PEM file), reading the file, sealing, writing the .enc
// or the .meta.
struct SealError {
  enum class Step { Key, Read, Seal, Write, Meta };
  Step Where;
  errors::Error Err;
  // The file it concerns when Err does not name it ("standard input" for
  // a stream): shown before the cause.
  std::string Path = {};
};

// How a failure at each step is worded, in both of the program's forms: DID
// mode wraps the cause ("failed to read file: ..."), direct mode leads its
// line with them ("Error reading file: ..."). An empty Wrap leaves the cause
// as it is.
struct StepWords {
  std::string_view Wrap;
  std::string_view Lead;
};
StepWords WordsFor(SealError::Step step);

// e's cause, the file named first when Path is set.
errors::Error Cause(const SealError& e);
// e in DID mode's words.
errors::Error Describe(const SealError& e);
// How messages name an input or output path: "standard input" or "standard
// output" for kStandardStream.
std::string NameOf(const std::string& path, bool output);

struct SealedFile {
  fileio::AtomicWriter Output;  // complete, not yet committed
  uint64_t Size = 0;            // bytes of the envelope
};

// Reads the body from its current position to its end.
std::expected<SealedFile, SealError> SealToFile(const Plaintext& plaintext,
                                                const crypto::X25519PublicKey& recipient,
                                                const std::string& outputPath,
                                                const crypto::FixedEphemeral* fixed = nullptr);

// The same into an open stream (standard output), written as it is sealed:
// bytes of the envelope written, or where it failed (a failure leaves a
// partial envelope behind, which never opens).
std::expected<uint64_t, SealError> SealToStream(const Plaintext& plaintext,
                                                const crypto::X25519PublicKey& recipient,
                                                fileio::File& output,
                                                const crypto::FixedEphemeral* fixed = nullptr);

// Fails when path names something an output must not replace: a directory
// (EISDIR), which it never could, a device, FIFO or socket, which would be
// swapped for a regular file (/dev/null among them), or a symbolic link,
// examined without following it: replacing one loses it (/dev/stdout), and
// following it writes wherever it leads. Checked before any work so a long
// run doesn't end in that.
errors::Status CheckOutputPath(const std::string& path);

// Commits an output, which replaces only a regular file: what took the
// name since CheckOutputPath fails as it would have there.
errors::Status CommitOutput(fileio::AtomicWriter& out);

// Whether path still names the file opened with the facts `opened`, with
// the same size and modification time; crypto::ErrFileChanged() if not.
errors::Status CheckUnchanged(const std::string& path, const fileio::FileInfo& opened);

// The input and output name that stands for standard input or output. A
// file of that name is reached as "./-".
inline constexpr std::string_view kStandardStream = "-";

// Opens the file to be sealed: a regular file (a directory is EISDIR, and a
// pipe or device is refused so that it can't hang the run or grow without
// end), or standard input for kStandardStream.
errors::Result<fileio::File> OpenInput(const std::string& path);

}  // namespace sealwick::encryptor
