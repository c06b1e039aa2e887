// SPDX-License-Identifier: Apache-2.0
// The helpers the commands share (commands.h).
#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cliargs/reorder.h"
#include "commands.h"
#include "config/config.h"
#include "config/env.h"
#include "console/console.h"
#include "didcore/resolve.h"
#include "encoding/multibase.h"
#include "enrol/document.h"
#include "enrol/home.h"
#include "enrol/keys.h"
#include "fileio/fileio.h"
#include "flags/flags.h"
#include "http/client.h"
#include "mldsa/mldsa.h"
#include "pemio/pemio.h"
#include "text/format.h"
#include "text/rfc3339.h"
#include "text/strings.h"
#include "timestamp/timestamp.h"
#include "unlock/unlock.h"
#include "version/version.h"

namespace sealwick::setup {

using text::Format;

void print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

int fail(const std::string& message) {
  print(stderr, "Error: " + text::EscapeControls(message, true) + "\n");
  return kFailed;
}

// What the program takes from its environment, read once in main.

// Parses a command's options; nullopt to go on, else the exit code.
std::optional<int> parseCommand(flags::OptionSet& options, const std::string& usage,
                                std::span<const std::string> args, size_t positional) {
  flags::Outcome parsed =
      options.Parse(cliargs::Reorder(options, std::vector(args.begin(), args.end())));
  const std::string text = usage + "\nFlags:\n" + options.Listing();
  if (parsed.kind == flags::Outcome::Kind::kHelp) {
    print(stdout, text);
    return kOK;
  }
  if (parsed.kind == flags::Outcome::Kind::kError) {
    print(stderr, parsed.message + "\n" + text);
    return kRejected;
  }
  if (options.Args().size() != positional) {
    print(stderr, text);
    return kRejected;
  }
  return std::nullopt;
}

ProfileKeys keysOf(const config::Profile& p) {
  ProfileKeys k;
  if (!p.KeyID.empty()) k.Entries.push_back({enrol::KeyKind::kEd25519, p.KeyID, p.PrivateKeyPath});
  if (!p.PQKeyID.empty())
    k.Entries.push_back({enrol::KeyKind::kMLDSA44, p.PQKeyID, p.PQPrivateKeyPath});
  if (!p.EncryptKeyID.empty())
    k.Entries.push_back({enrol::KeyKind::kX25519, p.EncryptKeyID, p.EncryptKeyPath});
  return k;
}

// The public half of a key file: from its header when it has one, else
// from the key itself (asking for the passphrase when it is protected).
errors::Result<enrol::PublishedKey> publicKeyOf(const ProfileKeys::Entry& e,
                                                const pemio::PassphraseSource& source) {
  enrol::PublishedKey out{e.Kind, e.Fragment, {}, {}, {}};
  const enrol::KeyFileHeader h = enrol::ReadKeyFileHeader(e.Path);
  out.Created = h.Created;
  if (!h.PublicMultibase.empty()) {
    auto pub = encoding::MultibaseDecode(h.PublicMultibase);
    if (pub) {
      out.Public = std::move(*pub);
      return out;
    }
  }
  auto key = enrol::Load(e.Kind, e.Path, &source);
  if (!key) return errors::Fail(key.error());
  out.Public = std::move(key->Public);
  return out;
}

// A public key as printed: whole when short, else its fingerprint (an
// ML-DSA-44 key is 1,312 bytes; the document has it whole).
std::string shownKey(std::span<const uint8_t> key) {
  return key.size() <= 32 ? encoding::MultibaseEncode(key) : enrol::Fingerprint(key);
}

bool isProtected(const std::string& path) {
  auto text = fileio::ReadAll(path, pemio::kMaxKeyFileSize);
  if (!text) return false;
  const bool yes = pemio::IsEncryptedKeyFile(*text);
  OPENSSL_cleanse(text->data(), text->size());
  return yes;
}

// The history of a document as last written locally.
std::vector<didcore::VerificationMethod> localHistory(const std::string& path) {
  auto text = fileio::ReadAll(path, 1 << 20);
  if (!text) return {};
  auto doc = json::Decode<didcore::DIDDocument>(*text);
  if (!doc || !doc->KeyHistory) return {};
  return *doc->KeyHistory;
}

// The document of did from every profile of that DID.
errors::Result<didcore::DIDDocument> documentOf(
    const config::Config& cfg, const std::string& did, const std::string& home,
    const pemio::PassphraseSource& source,
    const std::optional<std::vector<didcore::VerificationMethod>>& history) {
  std::vector<enrol::PublishedKey> keys;
  std::set<std::string> seen;
  for (const auto& [name, p] : cfg.Profiles) {
    if (!p || p->DID != did) continue;
    for (const auto& e : keysOf(*p).Entries) {
      if (!seen.insert(e.Fragment).second) continue;
      auto k = publicKeyOf(e, source);
      if (!k) return errors::Fail(errors::Wrap(k.error(), Format("profile %s", name)));
      keys.push_back(std::move(*k));
    }
  }
  // Signing keys first, then the post-quantum ones, then encryption keys.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    auto rank = [](enrol::KeyKind k) {
      return k == enrol::KeyKind::kEd25519 ? 0 : k == enrol::KeyKind::kMLDSA44 ? 1 : 2;
    };
    return rank(a.Kind) < rank(b.Kind);
  });
  auto file = enrol::DocumentFile(home, did);
  if (!file) return errors::Fail(file.error());
  return enrol::BuildDocument(did, keys, history ? *history : localHistory(*file));
}

errors::Status writeFile(const std::string& path, std::span<const uint8_t> content, unsigned mode) {
  auto w = fileio::AtomicWriter::Create(path, mode);
  if (!w) return errors::Fail(errors::Wrap(w.error(), Format("cannot create %s", path)));
  if (auto st = w->Write(content); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", path)));
  if (auto st = w->Commit(); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", path)));
  return {};
}

errors::Status writeText(const std::string& path, std::string_view text, unsigned mode) {
  return writeFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                   mode);
}

errors::Status writeDocument(const std::string& path, const didcore::DIDDocument& doc) {
  const auto parts = fileio::SplitDir(path);
  if (auto st = fileio::MakeDirs(parts.Dir, 0755); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot create %s", parts.Dir)));
  return writeText(path, enrol::DocumentText(doc), kPublicFile);
}

errors::Result<config::Config> loadConfig(const std::string& home) {
  return config::Load(config::ConfigPath(home));
}

// The home must be a directory, or not be there yet.
errors::Status checkHome(const std::string& home) {
  auto info = fileio::Info(home);
  if (!info) {
    if (fileio::IsNotExist(info.error())) return {};
    return errors::Fail(errors::Wrap(info.error(), Format("cannot use %s", home)));
  }
  if (!info->Directory)
    return errors::Fail(errors::Newf("the configuration home %s is not a directory", home));
  return {};
}

// The name under which cfg holds exactly this profile.
std::string nameOf(const config::Config& cfg, const config::Profile* p) {
  for (const auto& [n, q] : cfg.Profiles)
    if (q && &*q == p) return n;
  return "";
}

}  // namespace sealwick::setup
