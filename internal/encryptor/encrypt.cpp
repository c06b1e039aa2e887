// SPDX-License-Identifier: Apache-2.0
// The encryption steps. The input file is opened only after the network
// steps and the key choice, and it is streamed: neither the file nor its
// Base64 text is ever held in memory, so the bundle's length is worked out
// from the file's size beforehand and checked against the envelope's limit
// before anything is written.
#include "encryptor/encrypt.h"

#include "config/config.h"
#include "didcore/resolve.h"
#include "encryptor/bundle.h"
#include "encryptor/recipient.h"
#include "encryptor/seal.h"
#include "fileio/fileio.h"
#include "text/format.h"
#include "text/rfc3339.h"
#include "text/strings.h"

namespace sealwick::encryptor {
namespace {

// A sidecar is a few kilobytes; anything far beyond is not one and is not
// read into memory.
constexpr size_t kMaxSidecar = 16 << 20;

// The sidecar's object, or nothing: quietly when there is no sidecar, and
// otherwise with `warning` saying why (it can't be read: a directory, a FIFO
// or device, a file over the limit, no permission; or it is not a signed
// document), so that a signature is never left out unnoticed.
std::optional<json::Value> readSidecar(const std::string& path, std::string& warning) {
  auto text = fileio::ReadAll(path, kMaxSidecar);
  if (!text) {
    if (!fileio::IsNotExist(text.error()))
      warning =
          text::Format("signature %s not bundled: %v", text::EscapeControls(path), text.error());
    return std::nullopt;
  }
  auto value = ReadVrfyJSON(*text);
  if (!value) {
    warning =
        text::Format("signature %s not bundled: %v", text::EscapeControls(path), value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

void tell(const EventFunc& onEvent, Step what, std::string subject, std::string detail = {}) {
  if (onEvent) onEvent(Event{what, std::move(subject), std::move(detail)});
}

std::unexpected<errors::Error> fail(SealError::Step where, errors::Error err) {
  return std::unexpected(Describe(SealError{where, std::move(err)}));
}

}  // namespace

errors::Result<json::Value> ReadVrfyJSON(std::string_view text) {
  const std::string kept = text::RemoveLines(
      text, [](std::string_view line) { return text::TrimSpace(line).starts_with("//"); });
  auto value = json::Parse(kept);
  if (!value) return errors::Fail(errors::Wrap(value.error(), "not JSON"));
  // Every signed document has both; "{}" or another file's JSON is none.
  // Members are found as the verifier finds them, letter case aside.
  const json::Reader members(*value);
  auto isObject = [&](std::string_view name) {
    const json::Value* member = members.Find(name);
    return member != nullptr && member->is_object();
  };
  if (!value->is_object() || !isObject("payload") || !isObject("proof")) {
    return errors::Fail(errors::New("not a signed document"));
  }
  // Integers stay integers, so the bundle carries them exactly (a double
  // would round those beyond 2^53); below that both are written alike.
  return std::move(*value);
}

std::optional<json::Value> parseVrfyJSON(std::string_view text) {
  auto value = ReadVrfyJSON(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

SenderInfo loadSenderInfo(std::string_view profile, std::string_view home, std::string* why) {
  const std::string path = config::ConfigPath(home);
  auto cfg = config::Load(path);
  if (!cfg) {
    if (why != nullptr) *why = text::Format("no sender in the .meta: %v", cfg.error());
    return {};
  }
  auto p = config::LoadProfile(*cfg, profile);
  if (!p) {
    if (why != nullptr) *why = text::Format("no sender in the .meta: %v", p.error());
    return {};
  }
  return SenderInfo{(*p)->DID, (*p)->EncryptKeyID};
}

std::string EncryptedPath(const std::string& inputPath, const std::string& outputPath) {
  return outputPath.empty() ? inputPath + ".enc" : outputPath;
}

std::string MetadataPath(const std::string& encryptedPath) {
  std::string_view base = encryptedPath;
  if (base.ends_with(".enc")) base.remove_suffix(4);
  return std::string(base) + ".meta";
}

errors::Error BundleTooLarge(uint64_t bundleLength) {
  return errors::Newf(
      "file too large to encrypt: its bundle would be %d bytes; one envelope holds at most %d",
      bundleLength, crypto::kMaxPlaintext);
}

errors::Error FileTooLarge(uint64_t fileSize) {
  return errors::Newf("file too large to encrypt: %d bytes; one envelope holds at most %d",
                      fileSize, crypto::kMaxPlaintext);
}

errors::Error Describe(const RecipientError& e) {
  switch (e.What) {
    case RecipientError::Kind::Invalid:
      break;
    case RecipientError::Kind::Fetch:
      return errors::Newf("failed to fetch DID document for %s: %v", text::EscapeControls(e.DID),
                          e.Err);
    case RecipientError::Kind::NoKeys:
      return errors::Newf("no encryption keys found in DID document for %s",
                          text::EscapeControls(e.DID));
  }
  return e.Err;
}

std::expected<Recipient, RecipientError> FindRecipient(std::string_view recipient,
                                                       const http::TLSRoots& roots,
                                                       const EventFunc& onEvent) {
  using Kind = RecipientError::Kind;
  auto who = ResolveRecipient(recipient);
  if (!who) return std::unexpected(RecipientError{Kind::Invalid, who.error(), {}});
  const std::string& did = who->DID;
  auto url = didcore::DIDToURL(did);
  if (!url) return std::unexpected(RecipientError{Kind::Invalid, url.error(), did});

  tell(onEvent, Step::Resolve, did, std::string(recipient));
  auto doc = didcore::FetchDocumentOf(did, *url, roots);
  if (!doc) return std::unexpected(RecipientError{Kind::Fetch, doc.error(), did});
  tell(onEvent, Step::Fetch, *url);

  auto keys = ListEncryptionKeys(*doc);
  if (!keys) return std::unexpected(RecipientError{Kind::Invalid, keys.error(), did});
  if (keys->empty()) return std::unexpected(RecipientError{Kind::NoKeys, nullptr, did});
  return Recipient{std::move(*who), std::move(*url), std::move(*keys)};
}

errors::Result<Destination> PlanOutputs(const std::string& inputPath,
                                        const std::string& outputPath) {
  if (outputPath == kStandardStream) return Destination{outputPath, ""};
  if (inputPath == kStandardStream && outputPath.empty())
    return errors::Fail(
        errors::New("standard input has no name to write <file>.enc beside; give --out"));
  Destination to{EncryptedPath(inputPath, outputPath), ""};
  to.MetadataPath = MetadataPath(to.EncryptedPath);
  if (auto st = CheckOutputPath(to.EncryptedPath); !st) {
    return fail(SealError::Step::Write, st.error());
  }
  if (auto st = CheckOutputPath(to.MetadataPath); !st) {
    return fail(SealError::Step::Meta, st.error());
  }
  return to;
}

errors::Result<Outputs> SealFor(const std::string& inputPath, const Destination& to,
                                const ResolvedRecipient& who, const RecipientKey& key,
                                std::string_view profile, const Options& options) {
  using Where = SealError::Step;
  const std::string& encPath = to.EncryptedPath;
  const std::string& metaPath = to.MetadataPath;
  const bool fromStream = inputPath == kStandardStream;
  const bool toStream = encPath == kStandardStream;
  const std::string inName = NameOf(inputPath, false);
  auto failAt = [](Where where, errors::Error err, std::string path) {
    return std::unexpected(Describe(SealError{where, std::move(err), std::move(path)}));
  };
  if (fromStream && options.Name.empty())
    return errors::Fail(errors::New("standard input has no file name for the bundle; give --name"));
  std::string senderWarning;
  const SenderInfo sender = loadSenderInfo(profile, options.Home, &senderWarning);

  auto recipientKey = decodeRecipientKey(key);
  if (!recipientKey) return errors::Fail(recipientKey.error());

  auto input = OpenInput(inputPath);
  if (!input) return failAt(Where::Read, input.error(), inName);
  std::optional<fileio::FileInfo> inputInfo;
  if (!fromStream) {
    auto info = input->Info();
    if (!info) return failAt(Where::Read, info.error(), inName);
    inputInfo = *info;
  }
  const std::string filename = options.Name.empty() ? fileio::BaseName(inputPath) : options.Name;

  // Standard input has no signature beside it.
  const std::string sidecarPath = fromStream ? std::string() : inputPath + ".vrfy";
  // --out may name the input itself (it is replaced last, once read and
  // closed), but neither the .meta nor the .enc may take the place of the
  // input's signature or the .meta the input's.
  std::optional<fileio::FileInfo> sidecarInfo;
  if (auto info = fileio::Info(sidecarPath); !fromStream && info) sidecarInfo = *info;
  for (const std::string* target : {&encPath, &metaPath}) {
    if (toStream || fromStream) break;
    auto info = fileio::Info(*target);
    if (!info) continue;
    const char* kind = target == &encPath ? "encrypted" : "metadata";
    if (sidecarInfo && info->SameFile(*sidecarInfo)) {
      return errors::Fail(
          errors::Newf("%s file %s would replace the signature being bundled; choose another --out",
                       kind, text::EscapeControls(*target)));
    }
    if (target == &metaPath && info->SameFile(*inputInfo)) {
      return errors::Fail(
          errors::Newf("metadata file %s would replace the input file; choose another --out",
                       text::EscapeControls(metaPath)));
    }
  }

  std::string sidecarWarning;
  std::optional<json::Value> signature;
  if (!fromStream) signature = readSidecar(sidecarPath, sidecarWarning);
  if (signature) tell(options.OnEvent, Step::Bundle, sidecarPath);

  auto frame = FrameBundle(filename, signature);
  if (!frame) return errors::Fail(errors::Wrap(frame.error(), "failed to marshal bundle"));
  if (inputInfo) {
    const uint64_t bundleLength = frame->Length(static_cast<uint64_t>(inputInfo->Size));
    if (bundleLength > crypto::kMaxPlaintext) return errors::Fail(BundleTooLarge(bundleLength));
  }

  Plaintext plaintext{frame->Prefix, &*input,   /*Base64=*/true,
                      frame->Suffix, inputInfo, options.OnProgress};
  plaintext.Stream = fromStream;
  plaintext.Name = inName;
  std::vector<std::string> warnings;
  if (!sidecarWarning.empty()) warnings.push_back(std::move(sidecarWarning));
  if (toStream) {
    // Nothing to commit and no .meta: the envelope goes out as it is sealed.
    auto out = fileio::File::StandardOutput();
    if (!out) return failAt(Where::Write, out.error(), NameOf(encPath, true));
    auto sealed = SealToStream(plaintext, *recipientKey, *out, options.Fixed);
    if (!sealed) return errors::Fail(Describe(sealed.error()));
    tell(options.OnEvent, Step::Seal, encPath, std::string(kAlgorithm));
    tell(options.OnEvent, Step::Write, encPath);
    warnings.push_back("the envelope went to standard output; no .meta was written");
    return Outputs{encPath, "", std::move(warnings), std::move(senderWarning)};
  }
  auto sealed = SealToFile(plaintext, *recipientKey, encPath, options.Fixed);
  if (!sealed) return errors::Fail(Describe(sealed.error()));
  // The path must still name the file read: not another renamed over it.
  if (inputInfo) {
    if (auto st = CheckUnchanged(inputPath, *inputInfo); !st)
      return failAt(Where::Read, st.error(), inName);
  }
  input->Close();  // --out may name it, and Windows renames over no open file
  tell(options.OnEvent, Step::Seal, encPath, std::string(kAlgorithm));

  Meta meta{std::string(kMetaVersion),
            std::string(kAlgorithm),
            sender.DID,
            sender.EncryptKeyID,
            who.DID,
            key.KeyID,
            text::FormatSeconds(options.Now ? options.Now() : text::Now()),
            filename,
            signature.has_value(),
            who.Email};
  // The .meta is complete on disk before the .enc takes its name, so that
  // a full disk or a refused directory leaves neither file.
  auto metaOut = fileio::AtomicWriter::Create(metaPath, kOutputMode);
  if (!metaOut) return failAt(Where::Meta, metaOut.error(), metaPath);
  if (auto st = metaOut->Write(EncodeMeta(meta)); !st)
    return failAt(Where::Meta, st.error(), metaPath);
  {
    // Another run writing the same pair commits its two files either
    // before or after these two, never between them: the pair on disk
    // always belongs together. A directory that may be written but not
    // read can't be locked; it is written as before.
    auto lock = fileio::DirLock::Acquire(encPath);
    if (auto st = CommitOutput(sealed->Output); !st) return fail(Where::Write, st.error());
    if (options.BetweenCommits) options.BetweenCommits();
    // Only this last step can leave a new .enc without its .meta.
    if (auto st = CommitOutput(*metaOut); !st) return fail(Where::Meta, st.error());
  }
  tell(options.OnEvent, Step::Write, encPath);
  return Outputs{encPath, metaPath, std::move(warnings), std::move(senderWarning)};
}

errors::Result<Outputs> Encrypt(const std::string& inputPath, std::string_view recipient,
                                std::string_view keyID, const std::string& outputPath,
                                std::string_view profile, const Options& options) {
  // Outputs that could never be written, or must not be replaced, are
  // refused before the network is asked.
  auto to = PlanOutputs(inputPath, outputPath);
  if (!to) return errors::Fail(to.error());
  auto found = FindRecipient(recipient, options.Roots, options.OnEvent);
  if (!found) return errors::Fail(Describe(found.error()));
  auto key = selectKey(found->Keys, keyID, recipient, options.Menu);
  if (!key) {
    if (options.OfferedKeys != nullptr) {
      for (const RecipientKey& k : found->Keys) options.OfferedKeys->push_back(Printable(k.KeyID));
    }
    return errors::Fail(key.error());
  }
  tell(options.OnEvent, Step::ChooseKey, key->KeyID, key->Label);
  return SealFor(inputPath, *to, found->Who, *key, profile, options);
}

}  // namespace sealwick::encryptor
