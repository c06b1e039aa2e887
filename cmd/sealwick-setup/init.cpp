// SPDX-License-Identifier: Apache-2.0
// init: a profile's keys, its config.json entry and its DID document.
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
// init

struct TSAArg {
  std::string URL;
  // Empty when --tsa gave only a URL; runInit fills it in before the authority is stored in the
  // profile.
  std::string DID;
};

// Learns which DID a timestamp authority signs as, for a --tsa without one. It contacts the
// endpoint and hands over a resolver that turns a DID into its URL and fetches the document there,
// with the same TLS roots as the client.
errors::Result<std::string> discoverAuthority(const std::string& endpoint, const Env& env) {
  constexpr std::chrono::seconds kTimeout{10};
  // Captures env by reference, which holds because the resolver is used within this call.
  const timestamp::DIDResolver resolver =
      [&env](const std::string& did) -> errors::Result<didcore::DIDDocument> {
    auto url = didcore::DIDToURL(did);
    if (!url) return errors::Fail(url.error());
    return didcore::FetchDocumentOf(did, *url, env.roots);
  };
  const http::Client client(kTimeout, env.roots);
  return timestamp::DiscoverAuthorityDID(http::Context(), endpoint, kTimeout, resolver, client);
}

// Works in stages: check the arguments, learn missing authority DIDs, choose key ids and paths,
// make the keys in memory, then write key files, DID document and config.json in that order. Wrong
// arguments return kRejected through rejected(); later failures return kFailed through fail().
// Once key files are being written, each failure calls undo() first.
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
  // No positional arguments are accepted. A value here is the exit code to return, which is kOK
  // after a help request.
  if (auto code = parseCommand(options, usage, args, 0)) return *code;

  auto rejected = [&](const std::string& message) {
    print(stderr, "Error: " + text::EscapeControls(message, true) + "\n");
    return kRejected;
  };
  if (did.empty()) return rejected("init needs --did");
  // Called only to test the DID; the URL itself is worked out again for the closing message.
  if (auto url = didcore::DIDToURL(did); !url) return rejected(errors::Text(url.error()));
  auto docFile = enrol::DocumentFile(env.home, did);
  if (!docFile) return rejected(errors::Text(docFile.error()));
  // The name becomes a directory under keys/ and the start of the key ids, so it must be a single
  // path component. With "..", for instance, keys/.. would be the home itself.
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
    // Splits at the first '='. Without one, eq is npos, substr(0, npos) takes the whole argument
    // as the URL and the DID stays empty; "URL=" ends up the same way.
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
    // Discovery runs after the argument checks, so a rejected command line makes no network
    // request.
    if (!a.DID.empty()) continue;
    // This did is the authority's and hides the user's own did within the loop body.
    auto did = discoverAuthority(a.URL, env);
    if (!did)
      return fail(
          Format("cannot learn the DID of the timestamp authority %s: %v (give it as --tsa %s=DID)",
                 a.URL, did.error(), a.URL));
    a.DID = *did;
  }

  if (auto st = checkHome(env.home); !st) return fail(errors::Text(st.error()));
  const std::string configPath = config::ConfigPath(env.home);
  // The configuration is held twice: root is the JSON object that gets edited and written back,
  // existing is its typed form, used to read the other profiles.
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
    // The profile being replaced is left out, so its own ids don't count as taken and --force can
    // use them again.
    if (!p || name == profile) continue;
    for (const auto& e : keysOf(*p).Entries) taken.insert(e.Fragment);
  }
  // One stem serves all the key ids, so it must be free in all three forms, "-pq" included even
  // without --pq. If another profile holds "work-encrypt", a new profile "work" fails on the first
  // pass and gets the stem "work-2", whose keys are "work-2", "work-2-encrypt" and, with --pq,
  // "work-2-pq".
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
  // The order matters later: Ed25519 is first, ML-DSA-44 is at index 1 when asked for, and X25519
  // is last. The profile's paths are taken from these positions.
  std::vector<Planned> planned = {
      {enrol::KeyKind::kEd25519, stem, ""},
  };
  if (pq) planned.push_back({enrol::KeyKind::kMLDSA44, stem + "-pq", ""});
  planned.push_back({enrol::KeyKind::kX25519, stem + "-encrypt", ""});
  for (Planned& k : planned) {
    k.Path = fileio::JoinPath(keyDir, enrol::KeyFileName(k.Kind, k.Fragment, protect));
    // Checked for every planned key before the passphrase is asked for, so a clash stops the
    // command with nothing made or written.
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
  // Runs parallel to planned: made[i] is the key for planned[i], which the write loop and the
  // final listing rely on.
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
  // What a failure takes back: each file written, and under --force the
  // key it replaced, so that the profile config.json still names keeps
  // its keys.
  struct Written {
    std::string Path;
    // Holds the earlier content of the path; nullopt when nothing could be read there, in which
    // case undo removes the file.
    std::optional<pemio::SecretBytes> Before;
  };
  std::vector<Written> written;
  // Results are ignored because the caller reports the error that led here. It touches the key
  // files and no others.
  auto undo = [&] {
    for (const Written& w : written) {
      if (w.Before) {
        (void)writeFile(w.Path, w.Before->Bytes(), kPrivateFile);
      } else {
        fileio::RemoveFile(w.Path);
      }
    }
  };
  for (size_t i = 0; i < planned.size(); ++i) {
    Written w{planned[i].Path, std::nullopt};
    // The old content has to be read before writeFile replaces it. The plain buffer is wiped as
    // soon as SecretBytes has been made from it.
    if (auto before = fileio::ReadAll(planned[i].Path, pemio::kMaxKeyFileSize)) {
      w.Before = pemio::SecretBytes::FromText(*before);
      OPENSSL_cleanse(before->data(), before->size());
    }
    const pemio::SecretBytes text = enrol::KeyFileText(made[i], now);
    if (auto st = writeFile(planned[i].Path, text.Bytes(), kPrivateFile); !st) {
      undo();
      return fail(errors::Text(st.error()));
    }
    // Recorded only after the write succeeded, so undo leaves alone a path whose write failed.
    written.push_back(std::move(w));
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
  // No --tsa gives "off", --tsa alone gives "best-effort", and --tsa with --tsa-mode required
  // gives "required".
  tsa.Mode = authorities.empty() ? "off" : (tsaMode.empty() ? "best-effort" : tsaMode);
  for (const TSAArg& a : authorities) tsa.Authorities.push_back({a.URL, a.DID, false});
  // Changes root in memory only. The e-mail address is trimmed and lowercased on the way in.
  enrol::PutProfile(*root, profile, p, text::ToLower(text::TrimSpace(email)), &tsa, now);

  // Decoded again so that documentOf sees the new profile along with any others that share the
  // DID.
  auto updated = json::Decode<config::Config>(root->dump());
  if (!updated) {
    undo();
    return fail(Format("cannot make config.json: %v", updated.error()));
  }
  auto source = unlock::ForRun(env.passphraseFile);
  // Reads the public keys back from the key files, so those must be written by now. No history is
  // passed, so documentOf takes it from the document on disk, which must happen before
  // writeDocument replaces that file.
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
  // The result is dereferenced without a test because the same DID already passed DIDToURL at the
  // start.
  out += Format("Publish %s\n  at %s\n", *docFile, *didcore::DIDToURL(did));
  out += "then run: sealwick-setup check\n";
  print(stdout, out);
  return kOK;
}

}  // namespace sealwick::setup
