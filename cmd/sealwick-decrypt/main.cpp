// SPDX-License-Identifier: Apache-2.0
// sealwick-decrypt: opens an .enc envelope with the recipient's X25519 key
// (the profile's encryption key, or --key), writes the document and its
// sidecar, and verifies a bundled sidecar at once. Exit codes: 0 opened
// (and, when signed, verified), 1 opened but the signature did not verify
// (or signs another file name), 2 not opened (options rejected included).
// "-" reads the envelope from standard input; a file of that name is "./-".
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "cliargs/reorder.h"
#include "common/env.h"
#include "config/config.h"
#include "console/console.h"
#include "decryptor/decryptor.h"
#include "fileio/fileio.h"
#include "flags/flags.h"
#include "http/client.h"
#include "json/json.h"
#include "mldsa/mldsa.h"
#include "pemio/pemio.h"
#include "text/format.h"
#include "text/strings.h"
#include "unlock/unlock.h"
#include "verifier/verifier.h"
#include "version/version.h"

namespace {

using namespace sealwick;
using text::EscapeControls;
using text::Format;

constexpr int kOpened = 0, kNotVerified = 1, kNotOpened = 2;
// How the opener says that an envelope does not authenticate under a key.
constexpr std::string_view kNotTheKey = "is not the key it was sealed to";

void print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

void printUsage(const flags::OptionSet& options) {
  std::string usage =
      "Usage: sealwick-decrypt <file.enc> [flags]\n"
      "       sealwick-decrypt - --out <path|-> [flags]\n"
      "\n"
      "Opens an envelope made by sealwick-encrypt with your X25519 key and writes the\n"
      "document (and its signature, verified at once) beside it. - reads the envelope\n"
      "from standard input (copied to a temporary file first) and needs --out; a file\n"
      "named \"-\" is ./-. With --out - the report goes to standard error.\n"
      "\nFlags:\n";
  usage += options.Listing();
  usage +=
      "\nExit codes: 0 opened (and verified when signed), 1 opened but the signature did\n"
      "not verify or signs another file name, 2 not opened.\n"
      "\nExamples:\n"
      "  sealwick-decrypt report.pdf.enc\n"
      "  sealwick-decrypt report.pdf.enc --key ~/.sealwick/keys/me-encrypt.pem --out report.pdf\n"
      "  sealwick-decrypt data.enc --out - | sort\n"
      "  cat data.enc | sealwick-decrypt - --out data\n";
  print(stderr, usage);
}

int notOpened(const std::string& message) {
  print(stderr, "Error: " + EscapeControls(message, true) + "\n");
  return kNotOpened;
}

// The recipient's private key: the file given, else the profile's.
std::optional<crypto::X25519PrivateKey> loadKey(const std::string& keyFile,
                                                const std::string& profile,
                                                const std::optional<config::Config>& cfg,
                                                const std::string& configPath,
                                                const pemio::PassphraseSource& passphrase,
                                                std::string* keyName, std::string* problem) {
  std::string path = keyFile;
  if (path.empty()) {
    if (!cfg) {
      *problem =
          Format("no configuration at %s to take the encryption key from; give --key", configPath);
      return std::nullopt;
    }
    auto p = config::LoadProfile(*cfg, profile);
    if (!p) {
      *problem = errors::Text(p.error());
      return std::nullopt;
    }
    if ((*p)->EncryptKeyPath.empty()) {
      *problem = "the profile has no encryptKeyPath; give --key";
      return std::nullopt;
    }
    path = (*p)->EncryptKeyPath;
  }
  *keyName = path;
  auto key = pemio::LoadX25519PrivateKey(path, &passphrase);
  if (!key) {
    if (auto text = fileio::ReadAll(path, pemio::kMaxKeyFileSize); !text) {
      *problem = Format("cannot read %s: %v", path, text.error());
    } else if (pemio::IsEncryptedKeyFile(*text)) {
      OPENSSL_cleanse(text->data(), text->size());
      *problem = Format("cannot open the key %s: %v", path, key.error());
    } else {
      OPENSSL_cleanse(text->data(), text->size());
      *problem = Format("%s holds no X25519 private key", path);
    }
    return std::nullopt;
  }
  return *key;
}

// A signature holds for the bytes and the name it signed: a document
// bundled under another name fails a check of its own, the signed name
// shown, rather than pass as verified under a name nobody signed.
void checkSignedName(verifier::Report& r, const decryptor::Opened& opened) {
  auto doc = verifier::DecodeStrict(*opened.Sidecar);
  if (!doc || doc->Payload.FileName.empty() || doc->Payload.FileName == opened.BundleName) return;
  r.Checks.push_back(
      {"fileName", verifier::Outcome::kFailed,
       Format("file name: signed as %q, bundled as %q", doc->Payload.FileName, opened.BundleName)});
}

// The report as one line of JSON: the .meta's claims apart from the sender
// the signature proves (empty unless the bundled sidecar verified and was
// signed by the claimed sender), the outputs, and the verification.
std::string reportJSON(const std::string& envelope, const decryptor::Opened& opened,
                       const std::string& signedBy, const verifier::Report* r) {
  std::string out;
  json::Writer w(out, json::kCompactHTML);
  w.BeginObject();
  w.Member("envelope", envelope == decryptor::kStandardInput ? "standard input" : envelope);
  w.Member("bundle", opened.Bundle);
  const auto& m = opened.MetaRecord;
  w.Member("claimedSender", m ? m->Sender : "");
  w.Member("claimedSenderKeyId", m ? m->SenderKeyID : "");
  w.Member("claimedRecipient", m ? m->Recipient : "");
  w.Member("sender", m && !signedBy.empty() && signedBy == m->Sender ? signedBy : "");
  w.Member("bundleName", opened.BundleName);
  std::string signedName;
  if (opened.Sidecar) {
    if (auto doc = verifier::DecodeStrict(*opened.Sidecar)) signedName = doc->Payload.FileName;
  }
  w.Member("signedName", signedName);
  w.Key("outputs");
  w.BeginArray();
  for (const decryptor::Written& o : opened.Outputs) {
    w.BeginObject();
    w.Member("what", o.What);
    w.Member("path", o.Path == "-" ? "standard output" : o.Path);
    w.Member("size", static_cast<int64_t>(o.Size));
    w.EndObject();
  }
  w.EndArray();
  w.Key("signature");
  std::optional<json::Value> checked;
  if (r != nullptr) {
    if (auto v = json::Parse(verifier::FormatJSON(*r))) checked = std::move(*v);
  }
  if (checked)
    w.Write(*checked);
  else
    w.Null();
  w.EndObject();
  return out + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyFile, profile, out;
  bool force = false, raw = false, noVerify = false, version = false, asJSON = false;
  std::vector<std::string> signers;
  flags::OptionSet options;
  options.Text(&keyFile, "key", "your X25519 private key (PKCS #8 PEM)");
  options.Text(&profile, "profile",
               "the profile whose encryption key opens it (name, e-mail or key id; default: "
               "activeProfile)");
  options.Text(&out, "out", "where the document goes (- for standard output)");
  options.Switch(&force, "force", "replace existing files");
  options.Switch(&raw, "raw", "write the plaintext as it is, without unpacking a bundle");
  options.Switch(&noVerify, "no-verify", "do not verify the bundled signature");
  options.Repeated(&signers, "signer",
                   "a DID (optionally DID#key) trusted to sign the bundled document; may be "
                   "given several times (default: trustedSigners of config.json)");
  options.Switch(&asJSON, "json", "the report as one JSON object");
  options.Switch(&version, "version", "print version and exit");

  const std::vector<std::string> args = console::Arguments(argc, argv);
  flags::Outcome parsed = options.Parse(cliargs::Reorder(options, args));
  if (parsed.kind == flags::Outcome::Kind::kHelp) {
    printUsage(options);
    return 0;
  }
  if (parsed.kind == flags::Outcome::Kind::kError) {
    print(stderr, parsed.message + "\n");
    printUsage(options);
    return kNotOpened;
  }
  if (version) {
    print(stdout, Format("sealwick-decrypt v%s\n", version::kSuite));
    return 0;
  }
  if (options.Args().size() != 1) {
    printUsage(options);
    return kNotOpened;
  }
  if (options.WasSet("out") && out.empty()) return notOpened("--out needs a path");
  for (const std::string& s : signers)
    if (s.empty()) return notOpened("--signer needs the DID that must have signed");
  const std::string envelope = options.Args()[0];
  if (envelope == decryptor::kStandardInput && out.empty())
    return notOpened("reading the envelope from standard input needs --out (a path, or -)");
  // A missing envelope is the first thing to say, before any configuration
  // problem.
  if (envelope != decryptor::kStandardInput) {
    if (auto info = fileio::Info(envelope); !info)
      return notOpened(Format("cannot read %s: %v", envelope, info.error()));
  }
  if (out == "-" && console::IsTerminal(stdout))
    return notOpened("standard output is a terminal; redirect it, or give --out a path");
  // What goes to standard output when the document does not.
  std::FILE* report = out == "-" ? stderr : stdout;

  // The environment is read here, and only here.
  const std::string home = config::SealwickDir(cmdcommon::Env(config::kHomeVariable),
                                               cmdcommon::Env(config::UserHomeVariable()));
  const std::string configPath = config::ConfigPath(home);
  const text::Duration cacheMaxAge = cache::MaxAgeOf(cmdcommon::Env(cache::kMaxAgeVariable));
  const http::TLSRoots roots{cmdcommon::Env("SSL_CERT_FILE"), cmdcommon::Env("SSL_CERT_DIR")};
  const std::string tmp = cmdcommon::Env("TMPDIR");
  mldsa::PreferPath(cmdcommon::Env("SEALWICK_MLDSA_PATH"));
  std::optional<config::Config> cfg;
  // No config.json is a configuration of its own; one that is there must load.
  const auto configInfo = fileio::Info(configPath);
  const bool noConfig = !configInfo && fileio::IsNotExist(configInfo.error());
  if (auto loaded = config::Load(configPath)) {
    cfg = std::move(*loaded);
  } else if (!noConfig && keyFile.empty()) {
    return notOpened(Format("cannot load %s: %v", configPath, loaded.error()));
  }

  decryptor::Request request;
  request.Envelope = envelope;
  std::string problem;
  const pemio::PassphraseSource passphrase =
      unlock::ForRun(cmdcommon::Env(unlock::kPassphraseFileVariable));
  auto key = loadKey(keyFile, profile, cfg, configPath, passphrase, &request.KeyName, &problem);
  if (!key) return notOpened(problem);
  if (auto open = pemio::ReadableKeyWarning(request.KeyName))
    print(stderr, "Warning: " + EscapeControls(*open, true) + "\n");
  request.Key = *key;
  request.Out = out;
  request.ScratchDir = fileio::TempDir(tmp);
  request.Force = force;
  request.Kind = raw ? decryptor::Mode::kRaw : decryptor::Mode::kAuto;

  auto opened = decryptor::Open(request);
  // A profile's retired encryption keys (sealwick-setup rotate keeps them)
  // open what was sealed to them before the rotation.
  if (!opened && keyFile.empty()) {
    const std::string retired = fileio::JoinPath(fileio::DirName(request.KeyName), "retired");
    std::vector<std::string> names = fileio::ListFiles(retired);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (!name.ends_with(".pem")) continue;
      decryptor::Request again = request;
      again.KeyName = fileio::JoinPath(retired, name);
      auto old = pemio::LoadX25519PrivateKey(again.KeyName, &passphrase);
      if (!old) continue;
      again.Key = *old;
      auto o = decryptor::Open(again);
      // The key that fits is the one to report about, whatever stops it
      // later (an output in the way).
      if (o || errors::Text(o.error()).find(kNotTheKey) == std::string::npos) {
        opened = std::move(o);
        request = again;
        break;
      }
    }
  }
  if (!opened) return notOpened(errors::Text(opened.error()));
  for (const std::string& w : opened->Warnings)
    print(stderr, "Warning: " + EscapeControls(w, true) + "\n");

  const std::string shownEnvelope =
      envelope == decryptor::kStandardInput ? "standard input" : EscapeControls(envelope);
  const std::string head =
      Format("Opened %s (%s)\n", shownEnvelope, opened->Bundle ? "a bundle" : "a raw file");
  // The .meta's sender and recipient are claims anyone can write; only a
  // bundled signature that verifies, by the DID the .meta names, turns the
  // sender into a fact. So the sender's line waits for the verification.
  auto senderLines = [&](const std::string& signedBy) {
    const auto& m = opened->MetaRecord;
    if (!m) return std::string();
    const std::string key =
        m->SenderKeyID.empty() ? "" : " (#" + EscapeControls(m->SenderKeyID) + ")";
    std::string lines;
    if (m->Sender.empty())
      lines = "  from:     (not named by .meta)\n";
    else if (!signedBy.empty() && signedBy == m->Sender)
      lines = Format("  from:     %s%s (signed the bundled document)\n", EscapeControls(m->Sender),
                     key);
    else
      lines = Format("  from:     %s%s claimed by .meta (not verified)\n",
                     EscapeControls(m->Sender), key);
    lines +=
        Format("  to:       %s%s claimed by .meta\n", EscapeControls(m->Recipient),
               m->RecipientKeyID.empty() ? "" : " (#" + EscapeControls(m->RecipientKeyID) + ")");
    return lines;
  };
  std::string text;
  for (const decryptor::Written& w : opened->Outputs)
    text += Format("  %-9s %s (%d bytes)\n", Format("%s:", w.What),
                   w.Path == "-" ? "standard output" : EscapeControls(w.Path), w.Size);
  for (const std::string& path : opened->Removed)
    text += Format("  removed:  %s (it signed the document replaced)\n", EscapeControls(path));
  if (opened->Bundle && !opened->Sidecar) text += "  no sidecar in the bundle\n";
  // The whole report, as text or as JSON; r: the bundled sidecar's
  // verification, when it was verified.
  auto emit = [&](const verifier::Report* r) {
    const std::string signedBy = r != nullptr && r->Verified() ? r->Signer : "";
    if (asJSON) {
      print(report, reportJSON(envelope, *opened, signedBy, r));
      return;
    }
    std::string all = head + senderLines(signedBy) + text;
    if (r != nullptr) all += "Signature:\n" + verifier::FormatText(*r);
    print(report, all);
  };
  if (!opened->Sidecar || noVerify) emit(nullptr);
  if (opened->Bundle && !opened->Sidecar && opened->MetaRecord && opened->MetaRecord->HasSignature)
    print(stderr,
          "Warning: the .meta record says the bundle carries a signature, but it has none\n");

  if (opened->Held) {
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
      auto n = opened->Held->Read(buf);
      if (!n) return notOpened(Format("cannot read the document back: %v", n.error()));
      if (*n == 0) break;
      if (std::fwrite(buf.data(), 1, *n, stdout) != *n)
        return notOpened("cannot write the document to standard output");
    }
    if (std::fflush(stdout) != 0) return notOpened("cannot write the document to standard output");
  }

  if (!opened->Sidecar) return kOpened;
  if (noVerify) {
    if (!asJSON) print(report, "The signature was not verified (--no-verify).\n");
    return kOpened;
  }
  const std::string document = opened->Outputs.front().Path;
  const std::string sidecar = document == "-" ? "bundled sidecar" : document + ".vrfy";
  verifier::PolicyOptions policyOptions;
  policyOptions.Signers = signers;
  const verifier::Verifier v(cache::Cache::InHome(home, cacheMaxAge), roots,
                             verifier::PolicyOf(cfg ? &*cfg : nullptr, policyOptions));
  verifier::Report r =
      v.VerifyText(document == "-" ? "standard output" : document, sidecar, *opened->Sidecar,
                   {opened->DocumentSHA256, static_cast<int64_t>(opened->DocumentSize)});
  checkSignedName(r, *opened);
  emit(&r);
  return r.Verified() ? kOpened : kNotVerified;
}
