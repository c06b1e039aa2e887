// open: the inverse of sealwick-encrypt, for a recipient who holds the
// private key: the envelope is opened with the independent opener of the
// fixtures (not the encryptor's own code), and a bundle is taken apart into
// the document and, when it carries one, its sidecar. Nothing is written
// unless the envelope authenticates and the bundle is whole; each output is
// written atomically, and an existing file is only replaced with --force.
//
// Whether the plaintext is a bundle: a .meta record beside the envelope
// says so (the pipeline writes one, direct mode does not); without one, a
// plaintext that reads strictly as a bundle is taken as one.
#include <filesystem>
#include <limits>
#include <optional>

#include "commands.h"
#include "fileio/fileio.h"
#include "testkit/opener.h"
#include "text/format.h"

namespace sealwick::testnet {
namespace {

namespace fs = std::filesystem;
using text::Format;

constexpr std::string_view kEnvelopeSuffix = ".enc";

struct Output {
  std::string Path;
  std::string Content;
  const char* What;
};

// The .meta path the pipeline writes beside an envelope.
std::string metaPathOf(const std::string& envelope) {
  const std::string base = envelope.ends_with(kEnvelopeSuffix)
                               ? envelope.substr(0, envelope.size() - kEnvelopeSuffix.size())
                               : envelope;
  return base + ".meta";
}

// A name the sender chose may only name a file in the envelope's directory.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

errors::Status writeAll(const std::vector<Output>& outputs, bool force) {
  std::error_code ec;
  for (const Output& o : outputs) {
    if (!force && fs::exists(fs::symlink_status(o.Path, ec)))
      return errors::Fail(errors::Newf("%s exists; --force replaces it", o.Path));
  }
  // Everything is staged before the first file takes its name.
  std::vector<fileio::AtomicWriter> staged;
  for (const Output& o : outputs) {
    auto w = fileio::AtomicWriter::Create(o.Path, 0600);
    if (!w) return errors::Fail(errors::Wrap(w.error(), Format("cannot create %s", o.Path)));
    if (auto st = w->Write(o.Content); !st)
      return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", o.Path)));
    staged.push_back(std::move(*w));
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    if (auto st = staged[i].Commit(); !st)
      return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", outputs[i].Path)));
  }
  return {};
}

}  // namespace

// A key file is a few hundred bytes; an envelope is read whatever its size.
constexpr size_t kMaxKeyFile = 64 << 10;

int Open(const std::string& envelopePath, const std::string& keyFile, const std::string& out,
         bool force) {
  auto keyText = fileio::ReadAll(keyFile, kMaxKeyFile);
  if (!keyText) {
    PrintError(Format("Error: cannot read %s: %v\n", keyFile, keyText.error()));
    return kFailed;
  }
  auto key = testkit::X25519KeyPairFromPEM(*keyText);
  if (!key) {
    PrintError(Format("Error: %s holds no X25519 private key\n", keyFile));
    return kFailed;
  }
  auto envelope = fileio::ReadAll(envelopePath, std::numeric_limits<size_t>::max());
  if (!envelope) {
    PrintError(Format("Error: cannot read %s: %v\n", envelopePath, envelope.error()));
    return kFailed;
  }
  if (envelope->size() < 60) {
    PrintError(Format("Error: %s is %d bytes, too short for an envelope (at least 60)\n",
                      envelopePath, envelope->size()));
    return kFailed;
  }
  std::string why;
  auto plain = testkit::OpenEnvelope(*envelope, key->PrivateKey, &why);
  if (!plain) {
    PrintError(
        Format("Error: cannot open %s: %s: it was changed or cut short, or %s is not the "
               "key it was sealed to\n",
               envelopePath, why, keyFile));
    return kFailed;
  }

  std::error_code ec;
  const std::string meta = metaPathOf(envelopePath);
  const bool hasMeta = fs::is_regular_file(meta, ec);
  std::string bundleWhy;
  auto bundle = testkit::OpenBundle(*plain, &bundleWhy);
  if (hasMeta && !bundle) {
    PrintError(Format("Error: %s has %s beside it but holds no bundle: %s\n", envelopePath, meta,
                      bundleWhy));
    return kFailed;
  }

  std::vector<Output> outputs;
  if (bundle) {
    std::string doc = out;
    if (doc.empty()) {
      if (!plainName(bundle->Filename)) {
        PrintError(
            Format("Error: the bundle names its file %q, which is not a plain file name; "
                   "give --out\n",
                   bundle->Filename));
        return kFailed;
      }
      doc = fileio::JoinPath(directoryOf(envelopePath), bundle->Filename);
    }
    outputs.push_back({doc, std::move(bundle->Content), "document"});
    if (bundle->Signature)
      outputs.push_back(
          {doc + ".vrfy",
           bundle->Signature->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
           "sidecar"});
  } else {
    std::string raw = out;
    if (raw.empty()) {
      if (!envelopePath.ends_with(kEnvelopeSuffix) ||
          envelopePath.size() == kEnvelopeSuffix.size()) {
        PrintError(Format("Error: %s does not end in .enc; give --out\n", envelopePath));
        return kFailed;
      }
      raw = envelopePath.substr(0, envelopePath.size() - kEnvelopeSuffix.size());
    }
    outputs.push_back({raw, std::move(*plain), "file"});
  }
  if (auto st = writeAll(outputs, force); !st) {
    PrintError(Format("Error: %v\n", st.error()));
    return kFailed;
  }

  std::string report = Format("Opened %s (%s)\n", envelopePath, bundle ? "a bundle" : "a raw file");
  for (const Output& o : outputs)
    report += Format("  %-9s %s (%d bytes)\n", Format("%s:", o.What), o.Path, o.Content.size());
  if (bundle && !bundle->Signature) report += "  no sidecar in the bundle\n";
  Print(report);
  return kOK;
}

}  // namespace sealwick::testnet
