// SPDX-License-Identifier: Apache-2.0
// Opening an .enc envelope for its recipient: the envelope streams through
// the decryption into the document (and, for a bundle, its sidecar) in
// constant memory, whatever the size. Outputs are staged and take their
// names only once the whole envelope has authenticated and the bundle has
// been read to its end, so a wrong key, a changed byte, a cut envelope or a
// malformed bundle leave nothing behind; an existing file is replaced only
// when the caller says so.
//
// Whether the plaintext is a bundle: the envelope has no type marker. The
// .meta record beside it (the pipeline writes one; direct mode does not)
// says bundle; the caller may say raw; without either, a plaintext that
// reads strictly as a bundle is taken as one, anything else as a raw file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/encrypt.h"
#include "crypto/open.h"
#include "decryptor/bundle.h"
#include "encryptor/bundle.h"
#include "errors/errors.h"
#include "fileio/fileio.h"

namespace sealwick::decryptor {

inline constexpr std::string_view kEnvelopeSuffix = ".enc";
inline constexpr std::string_view kAlgorithm = "X25519-HKDF-AES256GCM-v1";
// The longest envelope: the most plaintext GCM seals under one key and
// nonce, and the header and tag.
inline constexpr uint64_t kMaxEnvelopeSize = crypto::kMaxPlaintext + crypto::kEnvelopeOverhead;
// A .meta record is a few hundred bytes.
inline constexpr size_t kMaxMetaSize = 64 << 10;

// The .meta record, as the encryptor's pipeline writes it.
using Meta = encryptor::Meta;

// The .meta path beside an envelope: a trailing ".enc" replaced by ".meta",
// else ".meta" appended.
std::string MetaPathOf(const std::string& envelope);
errors::Result<Meta> ReadMeta(const std::string& path);

enum class Mode { kAuto, kBundle, kRaw };

// The envelope name that stands for standard input; a file of that name is
// "./-".
inline constexpr std::string_view kStandardInput = "-";

struct Request {
  // A path, or kStandardInput (which needs Out, and has no .meta beside it).
  std::string Envelope;
  crypto::X25519PrivateKey Key{};
  std::string KeyName;  // the key file or profile, for messages
  // Where the document goes: empty for beside the envelope (under the
  // bundle's name, or the envelope's name without ".enc"), "-" for the
  // caller to take from Opened::Held, else a path (the sidecar at path +
  // ".vrfy").
  std::string Out;
  // Where a document for "-" waits until it is authenticated, and where
  // an envelope from standard input is copied before it is read.
  std::string ScratchDir;
  bool Force = false;
  Mode Kind = Mode::kAuto;
  // Tests only: called with the output directory's lock held, after the
  // last check of the output names and before they are taken.
  std::function<void()> BeforeCommit;
};

struct Written {
  std::string What;  // "document", "sidecar", "file"
  std::string Path;  // "-" for the held document
  uint64_t Size = 0;
};

struct Opened {
  bool Bundle = false;
  // The document's name in the bundle (a bundle only).
  std::string BundleName;
  std::optional<Meta> MetaRecord;
  std::vector<std::string> Warnings;
  std::vector<Written> Outputs;
  // Sidecars removed because the documents they signed were replaced by
  // ones without.
  std::vector<std::string> Removed;
  // The bundle's sidecar text, as sealed; absent without one.
  std::optional<std::string> Sidecar;
  // The document's SHA-256 (lower-case hex) and size.
  std::string DocumentSHA256;
  uint64_t DocumentSize = 0;
  // For Out "-": the document, authenticated, positioned at its start.
  std::optional<fileio::File> Held;
};

errors::Result<Opened> Open(const Request& request);

}  // namespace sealwick::decryptor
