// SPDX-License-Identifier: Apache-2.0
// The envelope as a Source: the header read first, the ciphertext decrypted
// in place chunk by chunk, the last 16 bytes held back as the tag and
// checked before the end is reported. Then the one pass over it that writes
// the outputs, staged until that end.
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "decryptor/decryptor.h"
#include "json/json.h"
#include "text/format.h"
#include "vrfy/document.h"

namespace sealwick::decryptor {
namespace {

using text::Format;

constexpr size_t kChunk = 1 << 20;
// Decrypted documents are the recipient's alone until they say otherwise.
constexpr unsigned kOutputMode = 0600;

// How messages name the envelope.
std::string shown(const std::string& envelope) {
  return envelope == kStandardInput ? "standard input" : envelope;
}

class EnvelopeSource final : public Source {
 public:
  // spooled: standard input's copy, read from its start again.
  static errors::Result<std::unique_ptr<EnvelopeSource>> Open(const Request& r,
                                                              fileio::File* spooled) {
    const std::string name = shown(r.Envelope);
    std::optional<fileio::File> owned;
    if (spooled == nullptr) {
      auto file = fileio::File::Open(r.Envelope, /*nonBlocking=*/true);
      if (!file) return errors::Fail(errors::Wrap(file.error(), Format("cannot read %s", name)));
      owned.emplace(std::move(*file));
    } else if (auto st = spooled->Rewind(); !st) {
      return errors::Fail(errors::Wrap(st.error(), "cannot read standard input's copy back"));
    }
    fileio::File* file = spooled != nullptr ? spooled : &*owned;
    const int64_t size = file->SizeHint();
    if (size < 0) return errors::Fail(errors::Newf("%s is not a regular file", name));
    if (static_cast<uint64_t>(size) < crypto::kEnvelopeOverhead)
      return errors::Fail(errors::Newf("%s is %d bytes, too short for an envelope (at least %d)",
                                       name, size, crypto::kEnvelopeOverhead));
    // GCM seals at most kMaxPlaintext bytes with one key and nonce: a longer
    // envelope was not made by the sealer, and is refused before anything
    // is staged or read.
    if (static_cast<uint64_t>(size) > kMaxEnvelopeSize)
      return errors::Fail(errors::Newf("%s is %d bytes, more than an envelope holds (at most %d)",
                                       name, size, kMaxEnvelopeSize));
    file->AdviseSequential();
    std::array<uint8_t, crypto::kEnvelopeHeaderSize> header{};
    if (auto st = readFull(*file, header); !st)
      return errors::Fail(errors::Wrap(st.error(), Format("cannot read %s", name)));
    auto opener = crypto::Opener::New(r.Key, header);
    if (!opener) return errors::Fail(errors::Wrap(opener.error(), Format("cannot open %s", name)));
    auto s = std::unique_ptr<EnvelopeSource>(
        new EnvelopeSource(std::move(owned), file, std::move(*opener)));
    s->remaining_ = static_cast<uint64_t>(size) - crypto::kEnvelopeOverhead;
    s->request_ = &r;
    return s;
  }

  errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (done_) return size_t{0};
    if (remaining_ == 0) {
      done_ = true;
      std::array<uint8_t, crypto::kTagSize> tag{};
      if (auto st = readFull(*file_, tag); !st) return errors::Fail(failure(st.error()));
      uint8_t extra = 0;
      auto more = file_->Read(std::span(&extra, 1));
      if (!more || *more != 0)
        return errors::Fail(failure(errors::New("the envelope grew while it was read")));
      if (auto st = opener_.Final(tag); !st) return errors::Fail(failure(st.error()));
      return size_t{0};
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), remaining_));
    auto n = file_->Read(buf.first(want));
    if (!n)
      return errors::Fail(
          errors::Wrap(n.error(), Format("cannot read %s", shown(request_->Envelope))));
    if (*n == 0) return errors::Fail(failure(errors::New("the envelope ended early")));
    if (auto st = opener_.Update(buf.first(*n), buf.data()); !st)
      return errors::Fail(failure(st.error()));
    remaining_ -= *n;
    return *n;
  }

 private:
  EnvelopeSource(std::optional<fileio::File> owned, fileio::File* file, crypto::Opener opener)
      : owned_(std::move(owned)), file_(owned_ ? &*owned_ : file), opener_(std::move(opener)) {}

  static errors::Status readFull(fileio::File& f, std::span<uint8_t> buf) {
    while (!buf.empty()) {
      auto n = f.Read(buf);
      if (!n) return errors::Fail(n.error());
      if (*n == 0) return errors::Fail(errors::New("the envelope ended early"));
      buf = buf.subspan(*n);
    }
    return {};
  }

  errors::Error failure(const errors::Error& why) const {
    return errors::Newf(
        "cannot open %s: %s: it was changed or cut short, or %s is not the key it was sealed to",
        shown(request_->Envelope), errors::Text(why), request_->KeyName);
  }

  std::optional<fileio::File> owned_;
  fileio::File* file_ = nullptr;  // owned_, or standard input's copy
  crypto::Opener opener_;
  const Request* request_ = nullptr;
  uint64_t remaining_ = 0;
  bool done_ = false;
};

errors::Error linkRefused(const std::string& path) {
  return errors::Newf("%s is a symbolic link; it is neither replaced nor written through", path);
}

// An output name that may be taken, examined without following a link: a
// regular file there is replaced only with force; a link (even one to a
// regular file, or to nothing) and anything else (a directory, a device, a
// FIFO) never.
errors::Status checkTarget(const std::string& path, bool force) {
  auto info = fileio::LinkInfo(path);
  if (!info) {
    if (fileio::IsNotExist(info.error())) return {};
    return errors::Fail(errors::Wrap(info.error(), Format("cannot examine %s", path)));
  }
  if (info->Link) return errors::Fail(linkRefused(path));
  if (!info->Regular)
    return errors::Fail(errors::Newf("%s exists and is not a regular file", path));
  if (!force) return errors::Fail(errors::Newf("%s exists; --force replaces it", path));
  return {};
}

// A document replaced by one that comes without a sidecar: the old
// document's sidecar beside it would describe other bytes, so it goes in
// the same commit. It is examined as an output name is (a regular file
// only); the answer is whether there is one to remove.
errors::Result<bool> staleSidecar(const std::string& document, bool replacing, bool force) {
  if (!replacing) return false;
  const std::string path = document + ".vrfy";
  auto info = fileio::LinkInfo(path);
  if (!info && fileio::IsNotExist(info.error())) return false;
  if (auto st = checkTarget(path, force); !st) return errors::Fail(st.error());
  return true;
}

// Removes it once the document has its name; what stays is worth a warning.
void removeStale(const std::string& document, Opened& opened) {
  const std::string path = document + ".vrfy";
  fileio::RemoveFile(path);
  if (auto left = fileio::LinkInfo(path); left || !fileio::IsNotExist(left.error())) {
    opened.Warnings.push_back(Format(
        "cannot remove %s, the sidecar of the document replaced; it no longer matches it", path));
    return;
  }
  opened.Removed.push_back(path);
}

// Where the document's bytes go: a staged file, or a scratch file for the
// caller to copy; hashed on the way.
struct Output {
  std::optional<fileio::AtomicWriter> Writer;
  std::optional<fileio::File> Scratch;
  crypto::SHA256Stream Hash;

  errors::Status Put(std::span<const uint8_t> bytes) {
    Hash.Update(bytes);
    if (Writer) return Writer->Write(bytes);
    return Scratch->Write(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

// Hashes and writes each piece on a thread of its own while the next one
// is read, decrypted and decoded, as the sealer writes behind: on two cores
// the envelope then opens in about the time of the slower half. A piece is
// copied first, so the caller's buffer is free at once; a write error
// surfaces at the next Hand or at Wait. Without a thread it writes in turn.
class WriteBehind {
 public:
  explicit WriteBehind(Output* out) : out_(out) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // thread_ stays empty; Hand writes itself.
    }
  }
  ~WriteBehind() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  errors::Status Hand(std::span<const uint8_t> bytes) {
    if (!thread_.joinable()) return out_->Put(bytes);
    // The other buffer may still be written; this one is free.
    std::vector<uint8_t>& buf = bufs_[next_];
    buf.assign(bytes.begin(), bytes.end());
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !pending_; });
    if (!status_) return status_;
    data_ = buf;
    pending_ = true;
    next_ ^= 1;
    cv_.notify_all();
    return {};
  }

  // Everything handed over written; the first error.
  errors::Status Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !pending_; });
    return status_;
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return pending_ || stop_; });
      if (!pending_) return;
      const std::span<const uint8_t> data = data_;
      const bool failed = !status_;
      lock.unlock();
      errors::Status st = failed ? errors::Status{} : out_->Put(data);
      lock.lock();
      if (!st && status_) status_ = st;
      pending_ = false;
      cv_.notify_all();
    }
  }

  Output* out_;
  std::vector<uint8_t> bufs_[2];
  int next_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::span<const uint8_t> data_;
  bool pending_ = false, stop_ = false;
  errors::Status status_;
  std::thread thread_;  // last: starts once everything above is ready
};

// The output and its writer, which lives on the heap so that the writer's
// thread keeps its address when a Sink moves.
struct Sink {
  std::unique_ptr<Output> To = std::make_unique<Output>();
  uint64_t Size = 0;
  std::unique_ptr<WriteBehind> Behind;  // last: its thread ends before To goes

  errors::Status Write(std::span<const uint8_t> bytes) {
    Size += bytes.size();
    return Behind->Hand(bytes);
  }
  errors::Status Finish() { return Behind->Wait(); }
};

errors::Result<Sink> newSink(const Request& r, const std::string& provisional) {
  Sink s;
  if (r.Out == "-") {
    auto f = fileio::File::Scratch(r.ScratchDir);
    if (!f)
      return errors::Fail(
          errors::Wrap(f.error(), Format("cannot create a scratch file in %s", r.ScratchDir)));
    s.To->Scratch = std::move(*f);
  } else {
    auto w = fileio::AtomicWriter::Create(provisional, kOutputMode);
    if (!w) return errors::Fail(errors::Wrap(w.error(), Format("cannot create %s", provisional)));
    s.To->Writer.emplace(std::move(*w));
  }
  s.Behind = std::make_unique<WriteBehind>(s.To.get());
  return s;
}

// The name is examined again as it is taken: what appeared there since the
// check is replaced only when it is a regular file and force allows it.
errors::Status commit(fileio::AtomicWriter& w, bool force) {
  using Existing = fileio::AtomicWriter::Existing;
  auto st = w.Commit(force ? Existing::kReplaceRegular : Existing::kKeep);
  if (st) return {};
  const errors::Error& err = st.error();
  if (err == fileio::ErrLink()) return errors::Fail(linkRefused(w.Path()));
  if (err == fileio::ErrNotRegular())
    return errors::Fail(errors::Newf("%s exists and is not a regular file", w.Path()));
  if (auto* sys = errors::As<errors::SystemError>(err); sys != nullptr && sys->Code() == EEXIST)
    return errors::Fail(errors::Newf("%s exists; --force replaces it", w.Path()));
  return errors::Fail(errors::Wrap(err, Format("cannot write %s", w.Path())));
}

errors::Result<Opened> finish(Opened opened, Sink sink) {
  sink.Behind.reset();
  opened.DocumentSHA256 = sink.To->Hash.Hex();
  opened.DocumentSize = sink.Size;
  if (sink.To->Scratch) {
    if (auto st = sink.To->Scratch->Rewind(); !st)
      return errors::Fail(errors::Wrap(st.error(), "cannot read the scratch file back"));
    opened.Held = std::move(sink.To->Scratch);
  }
  return opened;
}

// The raw file: the whole plaintext.
errors::Result<Opened> openRaw(const Request& r, Opened opened, fileio::File* spooled) {
  std::string target = r.Out;
  if (target.empty()) {
    if (!r.Envelope.ends_with(kEnvelopeSuffix) || fileio::BaseName(r.Envelope) == kEnvelopeSuffix)
      return errors::Fail(errors::Newf("%s does not end in .enc; give --out", shown(r.Envelope)));
    target = r.Envelope.substr(0, r.Envelope.size() - kEnvelopeSuffix.size());
  }
  if (target != "-") {
    if (auto st = checkTarget(target, r.Force); !st) return errors::Fail(st.error());
  }
  auto source = EnvelopeSource::Open(r, spooled);
  if (!source) return errors::Fail(source.error());
  auto sink = newSink(r, target);
  if (!sink) return errors::Fail(sink.error());
  std::vector<uint8_t> buf(kChunk);
  for (;;) {
    auto n = (*source)->Read(buf);
    if (!n) return errors::Fail(n.error());
    if (*n == 0) break;
    if (auto st = sink->Write(std::span(buf).first(*n)); !st)
      return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", target)));
  }
  if (auto st = sink->Finish(); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", target)));
  opened.Bundle = false;
  if (sink->To->Writer) {
    auto lock = fileio::DirLock::Acquire(target);
    const bool replacing = fileio::LinkInfo(target).has_value();
    if (auto st = checkTarget(target, r.Force); !st) return errors::Fail(st.error());
    auto stale = staleSidecar(target, replacing, r.Force);
    if (!stale) return errors::Fail(stale.error());
    if (r.BeforeCommit) r.BeforeCommit();
    if (auto st = commit(*sink->To->Writer, r.Force); !st) return errors::Fail(st.error());
    if (*stale) removeStale(target, opened);
  }
  opened.Outputs.push_back({"file", target, sink->Size});
  return finish(std::move(opened), std::move(*sink));
}

// The bundle; nullopt (with *notBundle set) when the plaintext turned out
// not to be one and the caller may read it raw instead.
errors::Result<Opened> openBundle(const Request& r, Opened opened, bool required,
                                  const std::string& metaPath, fileio::File* spooled,
                                  bool* notBundle) {
  *notBundle = false;
  if (!r.Out.empty() && r.Out != "-") {
    if (auto st = checkTarget(r.Out, r.Force); !st) return errors::Fail(st.error());
  }
  auto source = EnvelopeSource::Open(r, spooled);
  if (!source) return errors::Fail(source.error());
  const std::string dir = fileio::DirName(r.Envelope);
  const std::string provisional =
      r.Out.empty() ? fileio::JoinPath(dir, ".sealwick-decrypt.document") : r.Out;
  auto sink = newSink(r, provisional);
  if (!sink) return errors::Fail(sink.error());
  auto bundle = ReadBundle(
      **source, [&](std::span<const uint8_t> bytes) { return sink->Write(bytes); },
      vrfy::kMaxSidecarSize, /*drain=*/required);
  if (!bundle) {
    const BundleError& e = bundle.error();
    if (e.Where == BundleError::From::kSource) return errors::Fail(e.Err);
    if (e.Where == BundleError::From::kSink)
      return errors::Fail(errors::Wrap(e.Err, Format("cannot write %s", provisional)));
    if (!required) {
      *notBundle = true;
      return errors::Fail(e.Err);
    }
    if (!metaPath.empty())
      return errors::Fail(errors::Newf("%s has %s beside it but holds no bundle: %s",
                                       shown(r.Envelope), metaPath, errors::Text(e.Err)));
    return errors::Fail(
        errors::Newf("%s holds no bundle: %s", shown(r.Envelope), errors::Text(e.Err)));
  }
  if (auto st = sink->Finish(); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", provisional)));

  std::string document = r.Out;
  if (document.empty()) {
    if (!PlainName(bundle->Filename))
      return errors::Fail(
          errors::Newf("the bundle names its file %q, which is not a plain file name; give --out",
                       bundle->Filename));
    document = fileio::JoinPath(dir, bundle->Filename);
  }
  opened.Bundle = true;
  opened.BundleName = bundle->Filename;
  opened.Sidecar = bundle->Signature;
  const bool held = document == "-";
  std::optional<fileio::AtomicWriter> sidecar;
  if (!held) {
    if (bundle->Signature) {
      auto w = fileio::AtomicWriter::Create(document + ".vrfy", kOutputMode);
      if (!w || !w->Write(*bundle->Signature + "\n"))
        return errors::Fail(errors::Newf("cannot write %s.vrfy", document));
      sidecar.emplace(std::move(*w));
    }
    // The pair is committed under the lock the encryptor takes on its
    // output directory, so that two runs naming one document never mix
    // their files. Another program does not take the lock: a name it takes
    // after the check fails the commit (nothing is renamed over it).
    auto lock = fileio::DirLock::Acquire(document);
    auto existing = fileio::LinkInfo(document);
    const bool replacing = existing.has_value();
    if (auto st = checkTarget(document, r.Force); !st) return errors::Fail(st.error());
    if (sidecar) {
      if (auto st = checkTarget(document + ".vrfy", r.Force); !st) return errors::Fail(st.error());
    }
    errors::Result<bool> stale = false;
    if (!sidecar) stale = staleSidecar(document, replacing, r.Force);
    if (!stale) return errors::Fail(stale.error());
    if (r.BeforeCommit) r.BeforeCommit();
    sink->To->Writer->Retarget(document);
    if (auto st = commit(*sink->To->Writer, r.Force); !st) return errors::Fail(st.error());
    if (*stale) removeStale(document, opened);
    if (sidecar) {
      if (auto st = commit(*sidecar, r.Force); !st) {
        // A document new in this run goes again rather than stand without
        // its sidecar.
        if (!replacing) fileio::RemoveFile(document);
        return errors::Fail(st.error());
      }
    }
  }
  opened.Outputs.push_back({"document", document, sink->Size});
  if (sidecar)
    opened.Outputs.push_back({"sidecar", document + ".vrfy", bundle->Signature->size() + 1});
  return finish(std::move(opened), std::move(*sink));
}

// Standard input copied into a scratch file in dir, in chunks; an input
// longer than any envelope is cut off with an error rather than filling the
// disk.
errors::Result<fileio::File> spool(const std::string& dir) {
  auto in = fileio::File::StandardInput();
  if (!in) return errors::Fail(errors::Wrap(in.error(), "cannot read standard input"));
  auto copy = fileio::File::Scratch(dir);
  if (!copy)
    return errors::Fail(
        errors::Wrap(copy.error(), Format("cannot create a scratch file in %s", dir)));
  std::vector<uint8_t> buf(kChunk);
  uint64_t total = 0;
  for (;;) {
    auto n = in->Read(buf);
    if (!n) return errors::Fail(errors::Wrap(n.error(), "cannot read standard input"));
    if (*n == 0) break;
    total += *n;
    if (total > kMaxEnvelopeSize)
      return errors::Fail(errors::Newf(
          "standard input is more than %d bytes, more than an envelope holds", kMaxEnvelopeSize));
    if (auto st = copy->Write(std::string_view(reinterpret_cast<const char*>(buf.data()), *n)); !st)
      return errors::Fail(
          errors::Wrap(st.error(), Format("cannot write a scratch file in %s", dir)));
  }
  return copy;
}

}  // namespace

std::string MetaPathOf(const std::string& envelope) {
  const std::string base = envelope.ends_with(kEnvelopeSuffix)
                               ? envelope.substr(0, envelope.size() - kEnvelopeSuffix.size())
                               : envelope;
  return base + ".meta";
}

errors::Result<Meta> ReadMeta(const std::string& path) {
  auto text = fileio::ReadAll(path, kMaxMetaSize);
  if (!text) return errors::Fail(text.error());
  return json::Decode<Meta>(*text);
}

errors::Result<Opened> Open(const Request& r) {
  std::optional<Meta> metaRecord;
  std::vector<std::string> warnings;
  const bool fromStream = r.Envelope == kStandardInput;
  const std::string metaPath = fromStream ? std::string() : MetaPathOf(r.Envelope);
  bool haveMeta = false;
  // Standard input is copied aside first, unread: the end of a stream is
  // known only when it comes, and telling a bundle from a raw file may take
  // a second pass. Memory stays flat; the disk holds the copy until the run
  // ends.
  std::optional<fileio::File> spooled;
  if (fromStream) {
    if (r.Out.empty())
      return errors::Fail(
          errors::New("standard input has no directory to write beside; give --out"));
    auto copy = spool(r.ScratchDir);
    if (!copy) return errors::Fail(copy.error());
    spooled.emplace(std::move(*copy));
  }
  fileio::File* from = spooled ? &*spooled : nullptr;
  if (auto info = fileio::Info(metaPath); !fromStream && info && info->Regular) {
    if (auto meta = ReadMeta(metaPath); !meta) {
      warnings.push_back(Format("cannot read %s (%v); it is left aside", metaPath, meta.error()));
    } else {
      if (!meta->Algorithm.empty() && meta->Algorithm != kAlgorithm)
        return errors::Fail(errors::Newf("%s names the algorithm %q; this program opens %q",
                                         metaPath, meta->Algorithm, kAlgorithm));
      metaRecord = std::move(*meta);
      haveMeta = true;
    }
  }
  auto start = [&] {
    Opened o;
    o.MetaRecord = metaRecord;
    o.Warnings = warnings;
    return o;
  };
  if (r.Kind == Mode::kRaw) return openRaw(r, start(), from);
  const bool required = r.Kind == Mode::kBundle || haveMeta;
  bool notBundle = false;
  auto bundle =
      openBundle(r, start(), required, haveMeta ? metaPath : std::string(), from, &notBundle);
  if (bundle || !notBundle) return bundle;
  return openRaw(r, start(), from);
}

}  // namespace sealwick::decryptor
