// SPDX-License-Identifier: Apache-2.0
// sealwick-setup: enrols a person or an organisation that publishes its own
// did:web document. It makes the profile's keys (protected by a passphrase
// unless told otherwise), writes the profile into config.json (the one
// program that writes it) and the DID document to publish, and checks the
// published document against the local keys. Exit codes: 0 done, 1
// failed, 2 options rejected.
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

namespace {

using namespace sealwick;
using text::Format;

constexpr int kOK = 0, kFailed = 1, kRejected = 2;
constexpr unsigned kPrivateDir = 0700, kPrivateFile = 0600, kPublicFile = 0644;

void print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

int fail(const std::string& message) {
  print(stderr, "Error: " + text::EscapeControls(message, true) + "\n");
  return kFailed;
}

// What the program takes from its environment, read once in main.
struct Env {
  std::string home;
  std::string passphraseFile;
  http::TLSRoots roots;
};

std::string envValue(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

const char* kUsage =
    "Usage: sealwick-setup <command> [flags]\n"
    "\n"
    "Enrols you: makes your keys, writes your profile into config.json and the DID\n"
    "document you publish, and checks the published document.\n"
    "\n"
    "Commands:\n"
    "  init --did DID     make a profile's keys, its config.json entry and its document\n"
    "  did                write the DID document again from config.json and the keys\n"
    "  show               the profiles, their keys and where their documents go\n"
    "  check              compare the published document with the local keys\n"
    "  rotate             replace a profile's keys, keeping the old ones in keyHistory\n"
    "  passwd             set, change or remove the passphrase of a profile's keys\n"
    "  env ENV            record the service environment (dev or prod) in config.json\n"
    "\n"
    "Each command takes --help. The configuration home is SEALWICK_HOME, else\n"
    ".sealwick in your home directory. A passphrase comes from the terminal, or from\n"
    "the file SEALWICK_PASSPHRASE_FILE names.\n"
    "\n"
    "Exit codes: 0 done, 1 failed, 2 options rejected.\n";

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

struct ProfileKeys {
  // kind, fragment, path
  struct Entry {
    enrol::KeyKind Kind;
    std::string Fragment;
    std::string Path;
  };
  std::vector<Entry> Entries;
};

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
    const std::optional<std::vector<didcore::VerificationMethod>>& history = std::nullopt) {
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

// ---------------------------------------------------------------------------
// init

struct TSAArg {
  std::string URL;
  std::string DID;
};

errors::Result<std::string> discoverAuthority(const std::string& endpoint, const Env& env) {
  constexpr std::chrono::seconds kTimeout{10};
  const timestamp::DIDResolver resolver =
      [&env](const std::string& did) -> errors::Result<didcore::DIDDocument> {
    auto url = didcore::DIDToURL(did);
    if (!url) return errors::Fail(url.error());
    return didcore::FetchDocumentOf(did, *url, env.roots);
  };
  const http::Client client(kTimeout, env.roots);
  return timestamp::DiscoverAuthorityDID(http::Context(), endpoint, kTimeout, resolver, client);
}

int runInit(std::span<const std::string> args, const Env& env) {
  std::string did, profile = std::string(config::kDefaultProfile), email, kind = "individual",
                   tsaMode;
  std::vector<std::string> tsas;
  bool pq = false, noPassphrase = false, force = false;
  flags::OptionSet options;
  options.Text(&did, "did", "your did:web DID (required)");
  options.Text(&profile, "profile", "the profile's name");
  options.Text(&email, "email", "an e-mail address that selects the profile");
  options.Text(&kind, "kind", "org, individual or department");
  options.Switch(&pq, "pq", "make an ML-DSA-44 key as well");
  options.Repeated(&tsas, "tsa", "a timestamp authority as URL=DID (repeatable)");
  options.Text(&tsaMode, "tsa-mode", "best-effort or required (default best-effort)");
  options.Switch(&noPassphrase, "no-passphrase", "write the keys without a passphrase");
  options.Switch(&force, "force", "replace an existing profile and its key files");
  const std::string usage =
      "Usage: sealwick-setup init --did DID [flags]\n"
      "\n"
      "Makes the profile's keys under keys/<profile>/ of the configuration home,\n"
      "writes the profile into config.json and the DID document to publish.\n";
  if (auto code = parseCommand(options, usage, args, 0)) return *code;

  auto rejected = [&](const std::string& message) {
    print(stderr, "Error: " + text::EscapeControls(message, true) + "\n");
    return kRejected;
  };
  if (did.empty()) return rejected("init needs --did");
  if (auto url = didcore::DIDToURL(did); !url) return rejected(errors::Text(url.error()));
  auto docFile = enrol::DocumentFile(env.home, did);
  if (!docFile) return rejected(errors::Text(docFile.error()));
  if (profile.empty() || profile.find_first_of("/\\:") != std::string::npos || profile == "." ||
      profile == "..")
    return rejected(Format("invalid profile name %q", profile));
  if (kind != "org" && kind != "individual" && kind != "department")
    return rejected(Format("invalid --kind %q (want org, individual or department)", kind));
  if (!tsaMode.empty() && tsaMode != "best-effort" && tsaMode != "required")
    return rejected(Format("invalid --tsa-mode %q (want best-effort or required)", tsaMode));
  if (!tsaMode.empty() && tsas.empty()) return rejected("--tsa-mode needs --tsa");
  std::vector<TSAArg> authorities;
  for (const std::string& t : tsas) {
    const size_t eq = t.find('=');
    TSAArg a{t.substr(0, eq), eq == std::string::npos ? "" : t.substr(eq + 1)};
    if (!a.URL.starts_with("https://")) return rejected(Format("--tsa %q is not an HTTPS URL", t));
    if (!a.DID.empty())
      if (auto u = didcore::DIDToURL(a.DID); !u) return rejected(errors::Text(u.error()));
    authorities.push_back(std::move(a));
  }
  if (!email.empty() && email.find('@') == std::string::npos)
    return rejected(Format("invalid --email %q", email));
  // A bare URL: the authority's own token names the DID it signs as.
  for (TSAArg& a : authorities) {
    if (!a.DID.empty()) continue;
    auto did = discoverAuthority(a.URL, env);
    if (!did)
      return fail(
          Format("cannot learn the DID of the timestamp authority %s: %v (give it as --tsa %s=DID)",
                 a.URL, did.error(), a.URL));
    a.DID = *did;
  }

  if (auto st = checkHome(env.home); !st) return fail(errors::Text(st.error()));
  const std::string configPath = config::ConfigPath(env.home);
  auto root = enrol::ReadConfigObject(configPath);
  if (!root) return fail(Format("cannot load %s: %v", configPath, root.error()));
  auto existing = json::Decode<config::Config>(root->dump());
  if (!existing) return fail(Format("cannot load %s: %v", configPath, existing.error()));
  if (enrol::HasProfile(*root, profile) && !force)
    return fail(Format("profile %q already exists in %s; give --force to replace it and its keys",
                       profile, configPath));

  // Key ids are unique across the home's profiles, so that one names one key.
  std::set<std::string> taken;
  for (const auto& [name, p] : existing->Profiles) {
    if (!p || name == profile) continue;
    for (const auto& e : keysOf(*p).Entries) taken.insert(e.Fragment);
  }
  std::string stem = profile;
  for (int n = 2;
       taken.contains(stem) || taken.contains(stem + "-encrypt") || taken.contains(stem + "-pq");
       ++n)
    stem = Format("%s-%d", profile, n);

  const std::string keyDir = fileio::JoinPath(env.home, "keys/" + profile);
  const bool protect = !noPassphrase;
  struct Planned {
    enrol::KeyKind Kind;
    std::string Fragment;
    std::string Path;
  };
  std::vector<Planned> planned = {
      {enrol::KeyKind::kEd25519, stem, ""},
  };
  if (pq) planned.push_back({enrol::KeyKind::kMLDSA44, stem + "-pq", ""});
  planned.push_back({enrol::KeyKind::kX25519, stem + "-encrypt", ""});
  for (Planned& k : planned) {
    k.Path = fileio::JoinPath(keyDir, enrol::KeyFileName(k.Kind, k.Fragment, protect));
    if (auto info = fileio::LinkInfo(k.Path); info && !force)
      return fail(Format("key file %s already exists; give --force to replace it", k.Path));
  }

  if (enrol::HasProfile(*root, profile))
    print(stderr, Format("Replacing profile %s and its key files (--force)\n", profile));
  pemio::SecretBytes passphrase;
  if (protect) {
    auto p = unlock::NewPassphrase(env.passphraseFile, Format("the keys of profile %s", profile));
    if (!p) return fail(errors::Text(p.error()));
    passphrase = std::move(*p);
  }

  // Every key is made before anything is written.
  const std::string now = text::FormatSeconds(text::Now());
  std::vector<enrol::NewKey> made;
  for (const Planned& k : planned) {
    auto key = enrol::Generate(k.Kind, passphrase.Text());
    if (!key)
      return fail(Format("cannot make the %s key: %v", enrol::KindName(k.Kind), key.error()));
    made.push_back(std::move(*key));
  }

  if (auto st = fileio::MakeDirs(env.home, kPrivateDir); !st)
    return fail(Format("cannot create %s: %v", env.home, st.error()));
  if (auto st = fileio::MakeDirs(keyDir, kPrivateDir); !st)
    return fail(Format("cannot create %s: %v", keyDir, st.error()));
  std::vector<std::string> written;
  auto undo = [&] {
    for (const std::string& p : written) fileio::RemoveFile(p);
  };
  for (size_t i = 0; i < planned.size(); ++i) {
    const pemio::SecretBytes text = enrol::KeyFileText(made[i], now);
    if (auto st = writeFile(planned[i].Path, text.Bytes(), kPrivateFile); !st) {
      undo();
      return fail(errors::Text(st.error()));
    }
    written.push_back(planned[i].Path);
  }

  config::Profile p;
  p.DID = did;
  p.KeyType = kind;
  p.KeyID = stem;
  p.PrivateKeyPath = planned[0].Path;
  p.EncryptKeyID = stem + "-encrypt";
  p.EncryptKeyPath = planned.back().Path;
  if (pq) {
    p.PQKeyID = stem + "-pq";
    p.PQPrivateKeyPath = planned[1].Path;
  }
  config::TSAConfig tsa;
  tsa.Mode = authorities.empty() ? "off" : (tsaMode.empty() ? "best-effort" : tsaMode);
  for (const TSAArg& a : authorities) tsa.Authorities.push_back({a.URL, a.DID, false});
  enrol::PutProfile(*root, profile, p, text::ToLower(text::TrimSpace(email)), &tsa, now);

  auto updated = json::Decode<config::Config>(root->dump());
  if (!updated) {
    undo();
    return fail(Format("cannot make config.json: %v", updated.error()));
  }
  auto source = unlock::ForRun(env.passphraseFile);
  auto doc = documentOf(*updated, did, env.home, source);
  if (!doc) {
    undo();
    return fail(Format("cannot make the DID document: %v", doc.error()));
  }
  if (auto st = writeDocument(*docFile, *doc); !st) {
    undo();
    return fail(errors::Text(st.error()));
  }
  // config.json last: until it names the keys, nothing uses them.
  if (auto st = enrol::WriteConfigObject(configPath, *root); !st) {
    undo();
    return fail(errors::Text(st.error()));
  }

  std::string out = Format("Enrolled profile %s as %s\n", profile, did);
  for (size_t i = 0; i < planned.size(); ++i)
    out += Format("  %-10s #%s  %s\n    %s (%s)\n", enrol::KindName(planned[i].Kind),
                  planned[i].Fragment, shownKey(made[i].Public), planned[i].Path,
                  protect ? "passphrase-protected" : "not protected");
  out += Format("  config     %s\n", configPath);
  out += Format("Publish %s\n  at %s\n", *docFile, *didcore::DIDToURL(did));
  out += "then run: sealwick-setup check\n";
  print(stdout, out);
  return kOK;
}

// ---------------------------------------------------------------------------
// rotate

// The passphrase that opens the key file at path: asked (or read) until it
// does, so that the new keys take the same one.
errors::Result<pemio::SecretBytes> passphraseOf(enrol::KeyKind kind, const std::string& path,
                                                const pemio::PassphraseSource& source) {
  for (int attempt = 1;; ++attempt) {
    auto pass = source(path, attempt);
    if (!pass) return errors::Fail(errors::Wrap(pass.error(), Format("cannot unlock %s", path)));
    const std::string_view text = pass->Text();
    const pemio::PassphraseSource once = [text](const std::string&,
                                                int n) -> errors::Result<pemio::SecretBytes> {
      if (n > 1) return errors::Fail(pemio::ErrWrongPassphrase());
      return pemio::SecretBytes::FromText(text);
    };
    auto key = enrol::Load(kind, path, &once);
    if (key) return std::move(*pass);
    if (!errors::Is(key.error(), pemio::ErrWrongPassphrase())) return errors::Fail(key.error());
  }
}

// The name under which cfg holds exactly this profile.
std::string nameOf(const config::Config& cfg, const config::Profile* p) {
  for (const auto& [n, q] : cfg.Profiles)
    if (q && &*q == p) return n;
  return "";
}

int runRotate(std::span<const std::string> args, const Env& env) {
  std::string profile;
  bool signing = false, encryption = false, pq = false;
  flags::OptionSet options;
  options.Text(&profile, "profile", "the profile whose keys to replace (default: active)");
  options.Switch(&signing, "signing", "replace the Ed25519 signing key");
  options.Switch(&encryption, "encryption", "replace the X25519 encryption key");
  options.Switch(&pq, "pq", "replace the ML-DSA-44 key");
  const std::string usage =
      "Usage: sealwick-setup rotate [flags]\n"
      "\nReplaces the profile's keys (without a part flag: all it has) under new key ids.\n"
      "The old public keys move to the document's keyHistory, so sidecars signed\n"
      "before with a trusted timestamp still verify; the old encryption key is kept\n"
      "under keys/<profile>/retired/, where sealwick-decrypt still finds it.\n";
  if (auto code = parseCommand(options, usage, args, 0)) return *code;
  const std::string configPath = config::ConfigPath(env.home);
  auto root = enrol::ReadConfigObject(configPath);
  if (!root) return fail(Format("cannot load %s: %v", configPath, root.error()));
  auto cfg = loadConfig(env.home);
  if (!cfg) return fail(errors::Text(cfg.error()));
  auto chosen = config::LoadProfile(*cfg, profile);
  if (!chosen) return fail(errors::Text(chosen.error()));
  const config::Profile old = **chosen;
  const std::string name = nameOf(*cfg, *chosen);
  const bool all = !signing && !encryption && !pq;
  if (pq && old.PQKeyID.empty()) return fail(Format("profile %s has no ML-DSA-44 key", name));
  struct Part {
    enrol::KeyKind Kind;
    std::string Fragment;
    std::string Path;
  };
  std::vector<Part> parts;
  for (const auto& e : keysOf(old).Entries) {
    const bool wanted = all || (e.Kind == enrol::KeyKind::kEd25519 && signing) ||
                        (e.Kind == enrol::KeyKind::kX25519 && encryption) ||
                        (e.Kind == enrol::KeyKind::kMLDSA44 && pq);
    if (wanted) parts.push_back({e.Kind, e.Fragment, e.Path});
  }
  if (parts.empty()) return fail(Format("profile %s has no such key", name));

  auto docFile = enrol::DocumentFile(env.home, old.DID);
  if (!docFile) return fail(errors::Text(docFile.error()));
  auto source = unlock::ForRun(env.passphraseFile);
  auto before = documentOf(*cfg, old.DID, env.home, source);
  if (!before) return fail(Format("cannot make the DID document: %v", before.error()));

  // A stem no key of the document or the home ever had.
  std::set<std::string> used;
  auto fragmentOf = [](const std::string& id) { return id.substr(id.rfind('#') + 1); };
  for (const auto& m : *before->VerificationMethod) used.insert(fragmentOf(m.ID));
  if (before->KeyHistory)
    for (const auto& m : *before->KeyHistory) used.insert(fragmentOf(m.ID));
  for (const auto& [n, q] : cfg->Profiles)
    if (q)
      for (const auto& e : keysOf(*q).Entries) used.insert(e.Fragment);
  std::string stem;
  for (int n = 2;; ++n) {
    stem = Format("%s-%d", name, n);
    if (!used.contains(stem) && !used.contains(stem + "-pq") && !used.contains(stem + "-encrypt"))
      break;
  }

  // New keys take the passphrase of the keys they replace.
  const std::string now = text::FormatSeconds(text::Now());
  const std::string keyDir = fileio::JoinPath(env.home, "keys/" + name);
  const std::string retiredDir = fileio::JoinPath(keyDir, "retired");
  config::Profile next = old;
  std::vector<didcore::VerificationMethod> history =
      before->KeyHistory ? *before->KeyHistory : std::vector<didcore::VerificationMethod>{};
  struct Made {
    Part Old;
    std::string Fragment;
    std::string Path;
    enrol::NewKey Key;
  };
  std::vector<Made> made;
  for (const Part& part : parts) {
    pemio::SecretBytes pass;
    if (isProtected(part.Path)) {
      auto p = passphraseOf(part.Kind, part.Path, source);
      if (!p) return fail(errors::Text(p.error()));
      pass = std::move(*p);
    }
    auto key = enrol::Generate(part.Kind, pass.Text());
    if (!key)
      return fail(Format("cannot make the %s key: %v", enrol::KindName(part.Kind), key.error()));
    const std::string fragment = part.Kind == enrol::KeyKind::kEd25519   ? stem
                                 : part.Kind == enrol::KeyKind::kMLDSA44 ? stem + "-pq"
                                                                         : stem + "-encrypt";
    const std::string path =
        fileio::JoinPath(keyDir, enrol::KeyFileName(part.Kind, fragment, key->Protected));
    made.push_back({part, fragment, path, std::move(*key)});
    for (const auto& m : *before->VerificationMethod) {
      if (fragmentOf(m.ID) != part.Fragment) continue;
      didcore::VerificationMethod retired = m;
      retired.Deactivated = now;
      history.push_back(retired);
    }
  }

  if (auto st = fileio::MakeDirs(retiredDir, kPrivateDir); !st)
    return fail(Format("cannot create %s: %v", retiredDir, st.error()));
  std::vector<std::string> written;
  auto undo = [&] {
    for (const std::string& p : written) fileio::RemoveFile(p);
  };
  for (Made& m : made) {
    const pemio::SecretBytes text = enrol::KeyFileText(m.Key, now);
    if (auto st = writeFile(m.Path, text.Bytes(), kPrivateFile); !st) {
      undo();
      return fail(errors::Text(st.error()));
    }
    written.push_back(m.Path);
    switch (m.Old.Kind) {
      case enrol::KeyKind::kEd25519:
        next.KeyID = m.Fragment;
        next.PrivateKeyPath = m.Path;
        break;
      case enrol::KeyKind::kMLDSA44:
        next.PQKeyID = m.Fragment;
        next.PQPrivateKeyPath = m.Path;
        break;
      case enrol::KeyKind::kX25519:
        next.EncryptKeyID = m.Fragment;
        next.EncryptKeyPath = m.Path;
        break;
    }
  }
  enrol::PutProfile(*root, name, next, "", nullptr, now);
  auto updated = json::Decode<config::Config>(root->dump());
  if (!updated) {
    undo();
    return fail(Format("cannot make config.json: %v", updated.error()));
  }
  auto doc = documentOf(*updated, old.DID, env.home, source, history);
  if (!doc) {
    undo();
    return fail(Format("cannot make the DID document: %v", doc.error()));
  }
  if (auto st = writeDocument(*docFile, *doc); !st) {
    undo();
    return fail(errors::Text(st.error()));
  }
  if (auto st = enrol::WriteConfigObject(configPath, *root); !st) {
    undo();
    return fail(errors::Text(st.error()));
  }
  // The old private keys are kept aside: the encryption key still opens
  // what was sealed to it.
  std::string out = Format("Rotated the keys of profile %s\n", name);
  for (const Made& m : made) {
    const std::string kept = fileio::JoinPath(retiredDir, fileio::SplitDir(m.Old.Path).Name);
    std::error_code ec;
    std::filesystem::rename(m.Old.Path, kept, ec);
    out += Format("  %-10s #%s -> #%s  %s\n", enrol::KindName(m.Old.Kind), m.Old.Fragment,
                  m.Fragment, shownKey(m.Key.Public));
    if (ec) out += Format("    (the old key stays at %s: %s)\n", m.Old.Path, ec.message());
  }
  out += Format("Publish %s\n  at %s\nthen run: sealwick-setup check\n", *docFile,
                *didcore::DIDToURL(old.DID));
  print(stdout, out);
  if (all || signing || pq)
    print(stderr,
          "Warning: sidecars signed with the old keys verify only when they carry a counted "
          "trusted timestamp; sign those without one again.\n");
  return kOK;
}

// ---------------------------------------------------------------------------
// passwd

int runPasswd(std::span<const std::string> args, const Env& env) {
  std::string profile, newFile;
  bool noPassphrase = false;
  flags::OptionSet options;
  options.Text(&profile, "profile", "the profile whose key files to change (default: active)");
  options.Text(&newFile, "new-passphrase-file",
               "read the new passphrase from this file instead of the terminal");
  options.Switch(&noPassphrase, "no-passphrase", "remove the passphrase");
  const std::string usage =
      "Usage: sealwick-setup passwd [flags]\n"
      "\nSets, changes or removes the passphrase of the profile's key files. The\n"
      "current one is asked for (or read from SEALWICK_PASSPHRASE_FILE); each file is\n"
      "replaced in one step.\n";
  if (auto code = parseCommand(options, usage, args, 0)) return *code;
  if (noPassphrase && !newFile.empty())
    return fail("--no-passphrase and --new-passphrase-file exclude each other");
  const std::string configPath = config::ConfigPath(env.home);
  auto root = enrol::ReadConfigObject(configPath);
  if (!root) return fail(Format("cannot load %s: %v", configPath, root.error()));
  auto cfg = loadConfig(env.home);
  if (!cfg) return fail(errors::Text(cfg.error()));
  auto chosen = config::LoadProfile(*cfg, profile);
  if (!chosen) return fail(errors::Text(chosen.error()));
  const std::string name = nameOf(*cfg, *chosen);
  config::Profile next = **chosen;

  // Every key is opened before anything is written.
  auto source = unlock::ForRun(env.passphraseFile);
  struct Opened {
    ProfileKeys::Entry Entry;
    enrol::LoadedKey Key;
    std::string Created;
  };
  std::vector<Opened> keys;
  for (const auto& e : keysOf(next).Entries) {
    auto key = enrol::Load(e.Kind, e.Path, &source);
    if (!key) return fail(Format("cannot open %s: %v", e.Path, key.error()));
    keys.push_back({e, std::move(*key), enrol::ReadKeyFileHeader(e.Path).Created});
  }
  pemio::SecretBytes passphrase;
  if (!noPassphrase) {
    auto p = unlock::NewPassphrase(newFile, Format("the keys of profile %s", name));
    if (!p) return fail(errors::Text(p.error()));
    passphrase = std::move(*p);
  }
  const std::string now = text::FormatSeconds(text::Now());
  std::vector<std::string> moved;  // old files whose key now lives under another name
  for (const Opened& k : keys) {
    auto key = enrol::Reencode(k.Entry.Kind, k.Key.Private.Bytes(), passphrase.Text());
    if (!key) return fail(Format("cannot write %s: %v", k.Entry.Path, key.error()));
    const auto parts = fileio::SplitDir(k.Entry.Path);
    std::string path = k.Entry.Path;
    // The ML-DSA-44 file changes form (raw, or PEM) and with it its name.
    if (k.Entry.Kind == enrol::KeyKind::kMLDSA44) {
      std::string stem = parts.Name.substr(0, parts.Name.rfind('.'));
      path = parts.Dir + stem + (key->Protected ? ".pem" : ".key");
      if (path != k.Entry.Path) {
        moved.push_back(k.Entry.Path);
        next.PQPrivateKeyPath = path;
      }
    }
    const pemio::SecretBytes text = enrol::KeyFileText(*key, k.Created.empty() ? now : k.Created);
    if (auto st = writeFile(path, text.Bytes(), kPrivateFile); !st)
      return fail(errors::Text(st.error()));
  }
  if (!moved.empty()) {
    enrol::PutProfile(*root, name, next, "", nullptr, now);
    if (auto st = enrol::WriteConfigObject(configPath, *root); !st)
      return fail(errors::Text(st.error()));
    for (const std::string& old : moved) fileio::RemoveFile(old);
  }
  print(stdout, Format("The key files of profile %s are %s.\n", name,
                       noPassphrase ? "no longer protected" : "protected by the new passphrase"));
  return kOK;
}

// ---------------------------------------------------------------------------
// did, show, check, env

// The profiles a command works on: the one named, else all.
errors::Result<std::vector<std::pair<std::string, const config::Profile*>>> chosenProfiles(
    const config::Config& cfg, const std::string& name) {
  std::vector<std::pair<std::string, const config::Profile*>> out;
  if (!name.empty()) {
    auto p = config::LoadProfile(cfg, name);
    if (!p) return errors::Fail(p.error());
    for (const auto& [n, q] : cfg.Profiles)
      if (q && &*q == *p) out.emplace_back(n, *p);
    return out;
  }
  for (const auto& [n, q] : cfg.Profiles)
    if (q) out.emplace_back(n, &*q);
  return out;
}

int runDid(std::span<const std::string> args, const Env& env) {
  std::string profile, out;
  flags::OptionSet options;
  options.Text(&profile, "profile", "the profile whose DID's document to write (default: active)");
  options.Text(&out, "out", "where to write it (default: the home's did/ folder)");
  const std::string usage =
      "Usage: sealwick-setup did [flags]\n"
      "\nWrites the DID document again from config.json and the key files: every\n"
      "profile of that DID in one document, key history included.\n";
  if (auto code = parseCommand(options, usage, args, 0)) return *code;
  auto cfg = loadConfig(env.home);
  if (!cfg) return fail(errors::Text(cfg.error()));
  auto p = config::LoadProfile(*cfg, profile);
  if (!p) return fail(errors::Text(p.error()));
  auto source = unlock::ForRun(env.passphraseFile);
  auto doc = documentOf(*cfg, (*p)->DID, env.home, source);
  if (!doc) return fail(Format("cannot make the DID document: %v", doc.error()));
  std::string path = out;
  if (path.empty()) {
    auto file = enrol::DocumentFile(env.home, (*p)->DID);
    if (!file) return fail(errors::Text(file.error()));
    path = *file;
  }
  if (auto st = writeDocument(path, *doc); !st) return fail(errors::Text(st.error()));
  auto url = didcore::DIDToURL((*p)->DID);
  print(stdout, Format("Wrote %s\nPublish it at %s\n", path, url ? *url : std::string("?")));
  return kOK;
}

int runShow(std::span<const std::string> args, const Env& env) {
  std::string profile;
  flags::OptionSet options;
  options.Text(&profile, "profile", "show only this profile");
  const std::string usage =
      "Usage: sealwick-setup show [flags]\n"
      "\nShows the profiles, their DIDs, key ids, fingerprints and public keys, the\n"
      "key files and whether each is protected, and where each document goes.\n";
  if (auto code = parseCommand(options, usage, args, 0)) return *code;
  const std::string configPath = config::ConfigPath(env.home);
  auto cfg = loadConfig(env.home);
  if (!cfg) return fail(errors::Text(cfg.error()));
  auto chosen = chosenProfiles(*cfg, profile);
  if (!chosen) return fail(errors::Text(chosen.error()));
  auto source = unlock::ForRun(env.passphraseFile);
  std::string out = Format("Configuration home %s\n", env.home);
  for (const auto& [name, p] : *chosen) {
    out += Format("\nProfile %s%s\n", name, name == cfg->ActiveProfile ? " (active)" : "");
    out += Format("  did        %s\n", p->DID);
    if (!p->KeyType.empty()) out += Format("  kind       %s\n", p->KeyType);
    for (const auto& e : keysOf(*p).Entries) {
      out += Format("  %-10s #%s\n", enrol::KindName(e.Kind), e.Fragment);
      auto k = publicKeyOf(e, source);
      if (k) {
        // A long key's fingerprint stands for it; the document has it whole.
        if (k->Public.size() <= 32) out += Format("    public   %s\n", shownKey(k->Public));
        out += Format("    print    %s\n", enrol::Fingerprint(k->Public));
      } else {
        out += Format("    (cannot read: %v)\n", k.error());
      }
      out += Format("    file     %s (%s)\n", e.Path,
                    isProtected(e.Path) ? "passphrase-protected" : "not protected");
    }
    auto url = didcore::DIDToURL(p->DID);
    auto file = enrol::DocumentFile(env.home, p->DID);
    if (url) out += Format("  publish    %s\n", *url);
    if (file) out += Format("  document   %s\n", *file);
  }
  print(stdout, out);
  return kOK;
}

int runCheck(std::span<const std::string> args, const Env& env) {
  std::string profile;
  flags::OptionSet options;
  options.Text(&profile, "profile", "the profile to check (default: active)");
  const std::string usage =
      "Usage: sealwick-setup check [flags]\n"
      "\nFetches the published DID document over HTTPS and compares it with the local\n"
      "keys: each key present with the same bytes and the right relationships.\n";
  if (auto code = parseCommand(options, usage, args, 0)) return *code;
  auto cfg = loadConfig(env.home);
  if (!cfg) return fail(errors::Text(cfg.error()));
  auto p = config::LoadProfile(*cfg, profile);
  if (!p) return fail(errors::Text(p.error()));
  const std::string did = (*p)->DID;
  auto url = didcore::DIDToURL(did);
  if (!url) return fail(errors::Text(url.error()));
  auto source = unlock::ForRun(env.passphraseFile);
  auto local = documentOf(*cfg, did, env.home, source);
  if (!local) return fail(Format("cannot make the DID document: %v", local.error()));
  auto published = didcore::FetchDocumentOf(did, *url, env.roots);
  if (!published) return fail(Format("cannot fetch %s: %v", *url, published.error()));

  std::vector<std::string> problems;
  const auto& theirs = published->VerificationMethod ? *published->VerificationMethod
                                                     : std::vector<didcore::VerificationMethod>{};
  auto fragmentOf = [](const std::string& id) {
    const size_t h = id.rfind('#');
    return h == std::string::npos ? std::string() : id.substr(h + 1);
  };
  auto listed = [&](const std::optional<std::vector<std::string>>& list, const std::string& frag) {
    if (!list) return false;
    for (const std::string& ref : *list)
      if (fragmentOf(ref) == frag) return true;
    return false;
  };
  for (const auto& mine : *local->VerificationMethod) {
    const std::string frag = fragmentOf(mine.ID);
    const didcore::VerificationMethod* found = nullptr;
    for (const auto& m : theirs)
      if (fragmentOf(m.ID) == frag) found = &m;
    if (found == nullptr) {
      problems.push_back(Format("key #%s is missing from the published document", frag));
      continue;
    }
    auto a = encoding::MultibaseDecode(found->PublicKeyMultibase);
    auto b = encoding::MultibaseDecode(mine.PublicKeyMultibase);
    if (!a || !b || *a != *b) {
      problems.push_back(Format("key #%s differs: published %s, local %s", frag,
                                found->PublicKeyMultibase, mine.PublicKeyMultibase));
      continue;
    }
    const bool agreement = mine.Type == enrol::MethodType(enrol::KeyKind::kX25519);
    if (agreement && !listed(published->KeyAgreement, frag))
      problems.push_back(Format("key #%s is not in keyAgreement", frag));
    if (!agreement && !listed(published->AssertionMethod, frag))
      problems.push_back(Format("key #%s is not in assertionMethod", frag));
    if (!agreement && !listed(published->Authentication, frag))
      problems.push_back(Format("key #%s is not in authentication", frag));
  }
  if (problems.empty()) {
    print(stdout, Format("The document at %s matches the local keys of %s.\n", *url, did));
    return kOK;
  }
  std::string out = Format("The document at %s does not match the local keys:\n", *url);
  for (const std::string& pr : problems) out += "  " + text::EscapeControls(pr, true) + "\n";
  out += "Publish the document again (sealwick-setup did writes it).\n";
  print(stderr, out);
  return kFailed;
}

int runEnv(std::span<const std::string> args, const Env& env) {
  flags::OptionSet options;
  const std::string usage =
      "Usage: sealwick-setup env ENV\n"
      "\nRecords the service environment (dev or prod) in config.json.\n";
  if (auto code = parseCommand(options, usage, args, 1)) return *code;
  auto parsed = config::ParseEnvironment(options.Args()[0]);
  if (!parsed) {
    print(stderr, "Error: " + errors::Text(parsed.error()) + "\n");
    return kRejected;
  }
  if (auto st = checkHome(env.home); !st) return fail(errors::Text(st.error()));
  const std::string configPath = config::ConfigPath(env.home);
  auto root = enrol::ReadConfigObject(configPath);
  if (!root) return fail(Format("cannot load %s: %v", configPath, root.error()));
  if (auto st = fileio::MakeDirs(env.home, kPrivateDir); !st)
    return fail(Format("cannot create %s: %v", env.home, st.error()));
  enrol::PutEnvironment(*root, config::String(*parsed));
  if (auto st = enrol::WriteConfigObject(configPath, *root); !st)
    return fail(errors::Text(st.error()));
  print(stdout, Format("Recorded environment %s in %s\n", config::String(*parsed), configPath));
  return kOK;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = console::Arguments(argc, argv);
  if (args.empty()) {
    print(stderr, kUsage);
    return kRejected;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print(stdout, kUsage);
    return kOK;
  }
  if (args[0] == "--version") {
    print(stdout, Format("sealwick-setup v%s\n", version::kSuite));
    return kOK;
  }
  // The spelling our messages print: sealwick-setup --env ENV.
  if (args[0] == "--env" || args[0].starts_with("--env=")) {
    std::string value = args[0].size() > 5 ? args[0].substr(6) : "";
    args.erase(args.begin());
    if (value.empty() && !args.empty()) {
      value = args.front();
      args.erase(args.begin());
    }
    args.insert(args.begin(), {"env", value});
  }

  // The environment is read here, and only here.
  Env env;
  env.home =
      config::SealwickDir(envValue(config::kHomeVariable), envValue(config::UserHomeVariable()));
  env.passphraseFile = envValue(unlock::kPassphraseFileVariable);
  env.roots = http::TLSRoots{envValue("SSL_CERT_FILE"), envValue("SSL_CERT_DIR")};
  mldsa::PreferPath(envValue("SEALWICK_MLDSA_PATH"));

  const std::string command = args[0];
  const std::span<const std::string> rest(args.begin() + 1, args.end());
  if (command == "init") return runInit(rest, env);
  if (command == "did") return runDid(rest, env);
  if (command == "show") return runShow(rest, env);
  if (command == "check") return runCheck(rest, env);
  if (command == "rotate") return runRotate(rest, env);
  if (command == "passwd") return runPasswd(rest, env);
  if (command == "env") return runEnv(rest, env);
  print(stderr, Format("unknown command %q\n", command) + kUsage);
  return kRejected;
}
