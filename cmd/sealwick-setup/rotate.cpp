// SPDX-License-Identifier: Apache-2.0
// rotate: new keys under new ids, the old ones in keyHistory and retired/.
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

// ---------------------------------------------------------------------------
// rotate

// The passphrase that opens the key file at path: asked (or read) until it
// does, so that the new keys take the same one.
errors::Result<pemio::SecretBytes> passphraseOf(enrol::KeyKind kind, const std::string& path,
                                                const pemio::PassphraseSource& source) {
  // The attempt number tells the source whether it is asked again. The loop ends when the key
  // opens, when the source itself fails, or on an error other than a wrong passphrase.
  for (int attempt = 1;; ++attempt) {
    auto pass = source(path, attempt);
    if (!pass) return errors::Fail(errors::Wrap(pass.error(), Format("cannot unlock %s", path)));
    const std::string_view text = pass->Text();
    // Wraps the one passphrase just obtained as a source for Load. It refuses a second request, so
    // a wrong passphrase comes back to this loop and the real source is asked with the next
    // attempt number. It holds only a view into pass, which outlives the call.
    const pemio::PassphraseSource once = [text](const std::string&,
                                                int n) -> errors::Result<pemio::SecretBytes> {
      if (n > 1) return errors::Fail(pemio::ErrWrongPassphrase());
      return pemio::SecretBytes::FromText(text);
    };
    auto key = enrol::Load(kind, path, &once);
    // The opened key is dropped; the caller needs just the passphrase that fits it.
    if (key) return std::move(*pass);
    // Asking again helps only against a wrong passphrase, so a missing or damaged file is reported
    // at once.
    if (!errors::Is(key.error(), pemio::ErrWrongPassphrase())) return errors::Fail(key.error());
  }
}

// Runs in three stages: the new keys are made in memory, then the key files, the document and
// config.json are written in that order, and last the old private keys move to retired/. Old key
// files stay where they are until config.json names the new ones.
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
  // Without this test, --signing --pq on a profile that has no ML-DSA-44 key would replace the
  // signing key and say nothing about the other part.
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
  // The document as it stands with the old keys. It supplies the ids already taken, the history so
  // far and the entries that are about to be retired, so it has to be made before anything
  // changes.
  auto before = documentOf(*cfg, old.DID, env.home, source);
  if (!before) return fail(Format("cannot make the DID document: %v", before.error()));

  // A stem no key of the document or the home ever had.
  std::set<std::string> used;
  // For an id without '#', rfind returns npos and adding 1 wraps to 0, so the whole id is
  // returned.
  auto fragmentOf = [](const std::string& id) { return id.substr(id.rfind('#') + 1); };
  for (const auto& m : *before->VerificationMethod) used.insert(fragmentOf(m.ID));
  if (before->KeyHistory)
    for (const auto& m : *before->KeyHistory) used.insert(fragmentOf(m.ID));
  // Profiles of other DIDs count as well, so a new id is unique across the whole home and not just
  // within this document.
  for (const auto& [n, q] : cfg->Profiles)
    if (q)
      for (const auto& e : keysOf(*q).Entries) used.insert(e.Fragment);
  std::string stem;
  // Numbering starts at 2. All three names must be free even when one part is replaced: for
  // profile "finance", a taken "finance-2-pq" moves a run with --signing on to "finance-3". Keys
  // made in one run thus share a stem.
  for (int n = 2;; ++n) {
    stem = Format("%s-%d", name, n);
    if (!used.contains(stem) && !used.contains(stem + "-pq") && !used.contains(stem + "-encrypt"))
      break;
  }

  // New keys take the passphrase of the keys they replace.
  const text::Instant instant = text::Now();
  // One clock reading serves both strings, so the creation of the new keys and the end of the old
  // ones describe the same moment and differ only in precision.
  const std::string now = text::FormatSeconds(instant);
  // To the microsecond, as sidecars are stamped: a sidecar signed earlier in
  // the same second must still fall before the end of its key.
  const std::string deactivated = text::FormatMicros(instant);
  const std::string keyDir = fileio::JoinPath(env.home, "keys/" + name);
  const std::string retiredDir = fileio::JoinPath(keyDir, "retired");
  config::Profile next = old;
  // Starts from the keys retired earlier; this run appends to them, so repeated rotations lose
  // none.
  std::vector<didcore::VerificationMethod> history =
      before->KeyHistory ? *before->KeyHistory : std::vector<didcore::VerificationMethod>{};
  // A finished new key with the part it replaces. Nothing of it is on disk until the writing loop
  // below.
  struct Made {
    Part Old;
    std::string Fragment;
    std::string Path;
    enrol::NewKey Key;
  };
  std::vector<Made> made;
  for (const Part& part : parts) {
    // Stays empty when the old file is unprotected, and the new key is then unprotected too.
    pemio::SecretBytes pass;
    if (isProtected(part.Path)) {
      auto p = passphraseOf(part.Kind, part.Path, source);
      if (!p) return fail(errors::Text(p.error()));
      pass = std::move(*p);
    }
    auto key = enrol::Generate(part.Kind, pass.Text());
    if (!key)
      return fail(Format("cannot make the %s key: %v", enrol::KindName(part.Kind), key.error()));
    // With stem "finance-2" the Ed25519 key becomes "finance-2", the ML-DSA-44 key "finance-2-pq"
    // and the X25519 key "finance-2-encrypt".
    const std::string fragment = part.Kind == enrol::KeyKind::kEd25519   ? stem
                                 : part.Kind == enrol::KeyKind::kMLDSA44 ? stem + "-pq"
                                                                         : stem + "-encrypt";
    // The file name depends on whether the key came out protected, so it can be formed only after
    // Generate.
    const std::string path =
        fileio::JoinPath(keyDir, enrol::KeyFileName(part.Kind, fragment, key->Protected));
    made.push_back({part, fragment, path, std::move(*key)});
    // The retired entry is a copy of the one in the old document, with its id and public key
    // unchanged; only the end time is added.
    for (const auto& m : *before->VerificationMethod) {
      if (fragmentOf(m.ID) != part.Fragment) continue;
      didcore::VerificationMethod retired = m;
      retired.Deactivated = deactivated;
      history.push_back(retired);
    }
  }

  // retired/ lies inside keyDir, so once it exists the new key files have their folder as well.
  if (auto st = fileio::MakeDirs(retiredDir, kPrivateDir); !st)
    return fail(Format("cannot create %s: %v", retiredDir, st.error()));
  std::vector<std::string> written;
  // Removes just the new key files written so far. The old ones have not been moved yet, so the
  // existing config.json still names files that are there.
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
    // Only the fields of replaced parts change. Those of the other keys keep the values copied
    // from old.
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
  // The edited JSON is decoded again so that the document is made from the same content that is
  // about to be written to config.json, not from a separately kept copy.
  auto updated = json::Decode<config::Config>(root->dump());
  if (!updated) {
    undo();
    return fail(Format("cannot make config.json: %v", updated.error()));
  }
  // The extended history is passed in explicitly, since it holds the entries retired in this run.
  // The new key files are already on disk at this point, under the paths that updated names.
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
  // config.json names the new keys by now, so there is no undo from here on. An old file keeps its
  // name and only changes folder, for example from keys/finance/finance.key to
  // keys/finance/retired/finance.key.
  for (const Made& m : made) {
    const std::string kept = fileio::JoinPath(retiredDir, fileio::SplitDir(m.Old.Path).Name);
    std::error_code ec;
    // With an error code the rename does not throw. A failed move leaves the old key at its former
    // path, is noted in the output and does not fail the command.
    std::filesystem::rename(m.Old.Path, kept, ec);
    out += Format("  %-10s #%s -> #%s  %s\n", enrol::KindName(m.Old.Kind), m.Old.Fragment,
                  m.Fragment, shownKey(m.Key.Public));
    if (ec) out += Format("    (the old key stays at %s: %s)\n", m.Old.Path, ec.message());
  }
  out += Format("Publish %s\n  at %s\nthen run: sealwick-setup check\n", *docFile,
                *didcore::DIDToURL(old.DID));
  print(stdout, out);
  // Replacing only the encryption key leaves signatures unaffected, so the warning is skipped
  // then.
  if (all || signing || pq)
    print(stderr,
          "Warning: sidecars signed with the old keys verify only when they carry a counted "
          "trusted timestamp; sign those without one again.\n");
  return kOK;
}

}  // namespace sealwick::setup
