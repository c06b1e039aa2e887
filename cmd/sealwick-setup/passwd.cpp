// SPDX-License-Identifier: Apache-2.0
// passwd: the key files of a profile under another passphrase, or none.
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
  // Checked before any file is read or any passphrase is asked for.
  if (noPassphrase && !newFile.empty())
    return fail("--no-passphrase and --new-passphrase-file exclude each other");
  const std::string configPath = config::ConfigPath(env.home);
  // root is the JSON that may be written back, while cfg below is the decoded form used for
  // looking things up. Both must load before a key file is touched.
  auto root = enrol::ReadConfigObject(configPath);
  if (!root) return fail(Format("cannot load %s: %v", configPath, root.error()));
  auto cfg = loadConfig(env.home);
  if (!cfg) return fail(errors::Text(cfg.error()));
  auto chosen = config::LoadProfile(*cfg, profile);
  if (!chosen) return fail(errors::Text(chosen.error()));
  const std::string name = nameOf(*cfg, *chosen);
  // A copy, because the path of the ML-DSA-44 key may change below while cfg keeps the old one.
  config::Profile next = **chosen;

  // Every key is opened before anything is written.
  auto source = unlock::ForRun(env.passphraseFile);
  // Holds a key in opened form between the reading loop and the writing loop, together with what
  // is needed to write it again.
  struct Opened {
    ProfileKeys::Entry Entry;
    enrol::LoadedKey Key;
    std::string Created;
  };
  std::vector<Opened> keys;
  for (const auto& e : keysOf(next).Entries) {
    auto key = enrol::Load(e.Kind, e.Path, &source);
    if (!key) return fail(Format("cannot open %s: %v", e.Path, key.error()));
    // The creation time is taken from the old header now, since the file may be overwritten below.
    // It belongs to the key and so survives a change of passphrase.
    keys.push_back({e, std::move(*key), enrol::ReadKeyFileHeader(e.Path).Created});
  }
  // Stays empty with --no-passphrase, and the empty text makes Reencode give an unprotected file.
  pemio::SecretBytes passphrase;
  if (!noPassphrase) {
    auto p = unlock::NewPassphrase(newFile, Format("the keys of profile %s", name));
    if (!p) return fail(errors::Text(p.error()));
    passphrase = std::move(*p);
  }
  const std::string now = text::FormatSeconds(text::Now());
  std::vector<std::string> moved;  // old files whose key now lives under another name
  for (const Opened& k : keys) {
    // The private key bytes stay the same and only their encoding changes. Key ids and public keys
    // are untouched, so the DID document need not be published again.
    auto key = enrol::Reencode(k.Entry.Kind, k.Key.Private.Bytes(), passphrase.Text());
    if (!key) return fail(Format("cannot write %s: %v", k.Entry.Path, key.error()));
    const auto parts = fileio::SplitDir(k.Entry.Path);
    std::string path = k.Entry.Path;
    // The ML-DSA-44 file changes form (raw, or PEM) and with it its name.
    if (k.Entry.Kind == enrol::KeyKind::kMLDSA44) {
      // With a passphrase "finance-pq.key" becomes "finance-pq.pem", and without one it goes back
      // to ".key". A name without a dot is kept whole as the stem, because rfind then returns
      // npos.
      std::string stem = parts.Name.substr(0, parts.Name.rfind('.'));
      path = parts.Dir + stem + (key->Protected ? ".pem" : ".key");
      // If the form stays the same, so does the path: the file is replaced where it is and
      // config.json needs no change.
      if (path != k.Entry.Path) {
        moved.push_back(k.Entry.Path);
        next.PQPrivateKeyPath = path;
      }
    }
    // A key file whose header has no creation time gets the time of this run.
    const pemio::SecretBytes text = enrol::KeyFileText(*key, k.Created.empty() ? now : k.Created);
    if (auto st = writeFile(path, text.Bytes(), kPrivateFile); !st)
      return fail(errors::Text(st.error()));
  }
  // The order matters. The new files exist by now, config.json is switched to them next, and the
  // old files go last. If writing config.json fails, the file it still names is in place.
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

}  // namespace sealwick::setup
