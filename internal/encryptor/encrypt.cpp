// The encryption pipeline. The input file is opened only after the network
// steps and the key choice, and it is streamed: neither the file nor its
// Base64 text is ever held in memory, so the bundle's length is worked out
// from the file's size beforehand and checked against the envelope's limit
// before anything is written.
#include "encryptor/encrypt.h"

#include <iostream>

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

// Numbers of the sidecar as double-precision values, the form they take in
// the bundle.
void numbersAsDoubles(json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::object:
    case json::Value::value_t::array:
      for (auto& child : v) numbersAsDoubles(child);
      return;
    case json::Value::value_t::number_integer:
      v = static_cast<double>(v.get<int64_t>());
      return;
    case json::Value::value_t::number_unsigned:
      v = static_cast<double>(v.get<uint64_t>());
      return;
    default:
      return;
  }
}

// The sidecar's object, or nothing: when there is no sidecar or it is not a
// JSON object (both quietly), or when it can't be read (a directory, a FIFO
// or device, a file over the limit, no permission), which `warning` says so
// that a signature is never left out unnoticed.
std::optional<json::Value> readSidecar(const std::string& path, std::string& warning) {
  auto text = fileio::ReadAll(path, kMaxSidecar);
  if (!text) {
    if (!fileio::IsNotExist(text.error()))
      warning = text::Format("signature %s not bundled: %v", path, text.error());
    return std::nullopt;
  }
  return parseVrfyJSON(*text);
}

void progress(std::ostream& out, const std::string& line) {
  out << line << std::flush;
}

}  // namespace

std::optional<json::Value> parseVrfyJSON(std::string_view text) {
  const std::string kept = text::RemoveLines(
      text, [](std::string_view line) { return text::TrimSpace(line).starts_with("//"); });
  auto value = json::Parse(kept);
  if (!value || !value->is_object()) return std::nullopt;
  numbersAsDoubles(*value);
  return std::move(*value);
}

SenderInfo loadSenderInfo(std::string_view profile, std::string_view home) {
  auto cfg = config::Load(config::ConfigPath(home));
  if (!cfg) return {};
  auto p = config::LoadProfile(*cfg, profile);
  if (!p) return {};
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

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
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

errors::Result<Outputs> Encrypt(const std::string& inputPath, std::string_view recipient,
                                std::string_view keyID, const std::string& outputPath,
                                std::string_view profile, const Options& options) {
  std::ostream& out = options.Progress != nullptr ? *options.Progress : std::cout;
  std::istream& in = options.Menu != nullptr ? *options.Menu : std::cin;

  const SenderInfo sender = loadSenderInfo(profile, options.Home);

  auto resolved = ResolveRecipient(recipient);
  if (!resolved) return errors::Fail(resolved.error());
  const std::string& did = resolved->DID;
  auto url = didcore::DIDToURL(did);
  if (!url) return errors::Fail(url.error());

  progress(out, text::Format("  Resolving DID: %s\n", did));
  auto doc = didcore::FetchDIDDocument(*url, didcore::kFetchTimeout, options.Roots);
  if (doc) {
    if (auto st = didcore::CheckDocumentID(*doc, did); !st) doc = errors::Fail(st.error());
  }
  if (!doc) {
    return errors::Fail(errors::Newf("failed to fetch DID document for %s: %v", did, doc.error()));
  }
  progress(out, text::Format("  DID document fetched: %s\n", *url));

  const std::vector<RecipientKey> keys = ListEncryptionKeys(*doc);
  if (keys.empty()) {
    return errors::Fail(errors::Newf("no encryption keys found in DID document for %s", did));
  }
  auto key = selectKey(keys, keyID, recipient, in, out);
  if (!key) return errors::Fail(key.error());
  progress(out, text::Format("  Using key: #%s %s\n", Printable(key->KeyID), key->Label));
  auto recipientKey = decodeRecipientKey(*key);
  if (!recipientKey) return errors::Fail(recipientKey.error());

  auto input = OpenInput(inputPath);
  if (!input) return errors::Fail(errors::Wrap(input.error(), "failed to read file"));
  auto inputInfo = input->Info();
  if (!inputInfo) return errors::Fail(errors::Wrap(inputInfo.error(), "failed to read file"));
  const std::string filename = BaseName(inputPath);

  const std::string sidecarPath = inputPath + ".vrfy";
  std::string sidecarWarning;
  std::optional<json::Value> signature = readSidecar(sidecarPath, sidecarWarning);
  if (signature) progress(out, text::Format("  Bundling signature: %s\n", sidecarPath));

  auto frame = FrameBundle(filename, signature);
  if (!frame) return errors::Fail(errors::Wrap(frame.error(), "failed to marshal bundle"));
  const uint64_t bundleLength = frame->Length(static_cast<uint64_t>(inputInfo->Size));
  if (bundleLength > crypto::kMaxPlaintext) return errors::Fail(BundleTooLarge(bundleLength));

  const std::string encPath = EncryptedPath(inputPath, outputPath);
  const std::string metaPath = MetadataPath(encPath);
  // --out may name the input itself (it is replaced last, from the open
  // file), but the .meta beside it must never take the input's place.
  if (auto metaInfo = fileio::Info(metaPath); metaInfo && metaInfo->SameFile(*inputInfo)) {
    return errors::Fail(errors::Newf(
        "metadata file %s would replace the input file; choose another --out", metaPath));
  }

  if (auto st = CheckOutputPath(encPath); !st) {
    return errors::Fail(errors::Wrap(st.error(), "failed to write .enc file"));
  }
  if (auto st = CheckOutputPath(metaPath); !st) {
    return errors::Fail(errors::Wrap(st.error(), "failed to write .meta file"));
  }

  Plaintext plaintext{frame->Prefix, &*input, /*Base64=*/true, frame->Suffix};
  auto sealed = SealToFile(plaintext, *recipientKey, encPath, options.Fixed);
  if (!sealed) {
    const SealError& e = sealed.error();
    switch (e.Where) {
      case SealError::Step::Read:
        return errors::Fail(errors::Wrap(e.Err, "failed to read file"));
      case SealError::Step::Write:
        return errors::Fail(errors::Wrap(e.Err, "failed to write .enc file"));
      case SealError::Step::Seal:
        return errors::Fail(e.Err);
    }
  }

  Meta meta{std::string(kMetaVersion),
            std::string(kAlgorithm),
            sender.DID,
            sender.EncryptKeyID,
            did,
            key->KeyID,
            text::FormatSeconds(options.Now ? options.Now() : text::Now()),
            filename,
            signature.has_value(),
            resolved->Email};
  // The .meta is complete on disk before the .enc takes its name, so that
  // a full disk or a refused directory leaves neither file.
  auto metaOut = fileio::AtomicWriter::Create(metaPath, kOutputMode);
  if (!metaOut) return errors::Fail(errors::Wrap(metaOut.error(), "failed to write .meta file"));
  if (auto st = metaOut->Write(EncodeMeta(meta)); !st) {
    return errors::Fail(errors::Wrap(st.error(), "failed to write .meta file"));
  }
  if (auto st = sealed->Output.Commit(); !st) {
    return errors::Fail(errors::Wrap(st.error(), "failed to write .enc file"));
  }
  // Only this last step can leave a new .enc without its .meta.
  if (auto st = metaOut->Commit(); !st) {
    return errors::Fail(errors::Wrap(st.error(), "failed to write .meta file"));
  }
  Outputs outputs{encPath, metaPath, {}};
  if (!sidecarWarning.empty()) outputs.Warnings.push_back(std::move(sidecarWarning));
  return outputs;
}

}  // namespace sealwick::encryptor
