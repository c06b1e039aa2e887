// SPDX-License-Identifier: Apache-2.0
// did, show, check and env: the document written again, the profiles
// listed, the published document compared, the environment recorded.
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
// did, show, check, env

// The profiles a command works on: the one named, else all.
errors::Result<std::vector<std::pair<std::string, const config::Profile*>>> chosenProfiles(
    const config::Config& cfg, const std::string& name) {
  // The pointers in the list point into cfg and own nothing, so cfg has to stay alive and
  // unchanged for as long as the caller uses the result.
  std::vector<std::pair<std::string, const config::Profile*>> out;
  if (!name.empty()) {
    auto p = config::LoadProfile(cfg, name);
    if (!p) return errors::Fail(p.error());
    // LoadProfile hands back the profile without the key it is stored under. The loop recovers
    // that key by comparing addresses, not names, so two profiles with equal contents are still
    // told apart.
    for (const auto& [n, q] : cfg.Profiles)
      if (q && &*q == *p) out.emplace_back(n, *p);
    return out;
  }
  // Null entries are skipped. A configuration with no profiles gives an empty list, not an error.
  for (const auto& [n, q] : cfg.Profiles)
    if (q) out.emplace_back(n, &*q);
  return out;
}

// The profile only selects a DID. documentOf then gets the whole configuration, so the other
// profiles that share this DID land in the same document.
int runDid(std::span<const std::string> args, const Env& env) {
  std::string profile, out;
  flags::OptionSet options;
  options.Text(&profile, "profile", "the profile whose DID's document to write (default: active)");
  options.Text(&out, "out", "where to write it (default: the home's did/ folder)");
  const std::string usage =
      "Usage: sealwick-setup did [flags]\n"
      "\nWrites the DID document again from config.json and the key files: every\n"
      "profile of that DID in one document, key history included.\n";
  // A value from parseCommand ends the command with that exit code; an empty optional means go on.
  // The last argument is the number of positional arguments the command takes: none here, one in
  // runEnv.
  if (auto code = parseCommand(options, usage, args, 0)) return *code;
  auto cfg = loadConfig(env.home);
  if (!cfg) return fail(errors::Text(cfg.error()));
  auto p = config::LoadProfile(*cfg, profile);
  if (!p) return fail(errors::Text(p.error()));
  auto source = unlock::ForRun(env.passphraseFile);
  auto doc = documentOf(*cfg, (*p)->DID, env.home, source);
  if (!doc) return fail(Format("cannot make the DID document: %v", doc.error()));
  std::string path = out;
  // The default path is worked out only when --out is absent, so a failing DocumentFile cannot
  // stop a run that names its own target.
  if (path.empty()) {
    auto file = enrol::DocumentFile(env.home, (*p)->DID);
    if (!file) return fail(errors::Text(file.error()));
    path = *file;
  }
  if (auto st = writeDocument(path, *doc); !st) return fail(errors::Text(st.error()));
  // The document is already on disk here, so a DID that gives no URL prints "?" in its place and
  // does not turn the run into a failure.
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
  // The whole listing is built in one string and printed at the end. An error in loading the
  // configuration or choosing the profile therefore leaves standard output empty.
  std::string out = Format("Configuration home %s\n", env.home);
  for (const auto& [name, p] : *chosen) {
    out += Format("\nProfile %s%s\n", name, name == cfg->ActiveProfile ? " (active)" : "");
    out += Format("  did        %s\n", p->DID);
    if (!p->KeyType.empty()) out += Format("  kind       %s\n", p->KeyType);
    for (const auto& e : keysOf(*p).Entries) {
      out += Format("  %-10s #%s\n", enrol::KindName(e.Kind), e.Fragment);
      // A key that cannot be read becomes a line of the listing and the loop goes on, so one bad
      // file does not hide the other keys. The command still returns kOK in that case.
      auto k = publicKeyOf(e, source);
      // Ed25519 and X25519 public keys are 32 bytes and are printed whole above their fingerprint.
      // An ML-DSA-44 public key has 1312 bytes, so only its fingerprint appears.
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
    // These two are looked up independently, and a failure of either just drops its own line.
    auto url = didcore::DIDToURL(p->DID);
    auto file = enrol::DocumentFile(env.home, p->DID);
    if (url) out += Format("  publish    %s\n", *url);
    if (file) out += Format("  document   %s\n", *file);
  }
  print(stdout, out);
  return kOK;
}

// The comparison runs one way, from the local keys to the published ones. Keys that only the
// published document has are not reported.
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
  // The local side is built in memory from config.json and the key files, not read from the
  // document that runDid wrote. An outdated file in the did/ folder therefore has no effect on the
  // result.
  auto local = documentOf(*cfg, did, env.home, source);
  if (!local) return fail(Format("cannot make the DID document: %v", local.error()));
  auto published = didcore::FetchDocumentOf(did, *url, env.roots);
  if (!published) return fail(Format("cannot fetch %s: %v", *url, published.error()));

  // Differences are collected, not returned at the first one, so a single run names every key that
  // needs attention.
  std::vector<std::string> problems;
  // A published document without the list counts as one with an empty list, and every local key is
  // then reported missing. The conditional yields a temporary vector, which the const reference
  // keeps alive to the end of the function.
  const auto& theirs = published->VerificationMethod ? *published->VerificationMethod
                                                     : std::vector<didcore::VerificationMethod>{};
  // Keys are matched by fragment alone, so "did:web:example.com#k-2" and the relative "#k-2" both
  // give "k-2" and compare equal. An id without '#' gives an empty string.
  auto fragmentOf = [](const std::string& id) {
    const size_t h = id.rfind('#');
    return h == std::string::npos ? std::string() : id.substr(h + 1);
  };
  // An absent relationship list gives the same answer as one that lacks the key.
  auto listed = [&](const std::optional<std::vector<std::string>>& list, const std::string& frag) {
    if (!list) return false;
    for (const std::string& ref : *list)
      if (fragmentOf(ref) == frag) return true;
    return false;
  };
  for (const auto& mine : *local->VerificationMethod) {
    const std::string frag = fragmentOf(mine.ID);
    // The search does not stop at the first match, so when a fragment occurs twice in the
    // published document the last entry is the one compared.
    const didcore::VerificationMethod* found = nullptr;
    for (const auto& m : theirs)
      if (fragmentOf(m.ID) == frag) found = &m;
    if (found == nullptr) {
      problems.push_back(Format("key #%s is missing from the published document", frag));
      continue;
    }
    // The decoded bytes are compared, not the text, so two multibase spellings of the same key
    // match. A value that fails to decode on either side counts as a difference.
    auto a = encoding::MultibaseDecode(found->PublicKeyMultibase);
    auto b = encoding::MultibaseDecode(mine.PublicKeyMultibase);
    if (!a || !b || *a != *b) {
      problems.push_back(Format("key #%s differs: published %s, local %s", frag,
                                found->PublicKeyMultibase, mine.PublicKeyMultibase));
      // A key with other bytes gets this one message; its relationships are not looked at.
      continue;
    }
    // The local method type decides which lists are needed. An X25519 key must be in keyAgreement;
    // every other kind must be in both assertionMethod and authentication, so a signing key found
    // in neither adds two problems.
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
  // A problem can quote the fetched document, such as its publicKeyMultibase, so control
  // characters are escaped before they reach the terminal.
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
  // parseCommand was told to expect one positional argument, which is what makes Args()[0] valid.
  // The value is parsed before the home is looked at, so a wrong one returns kRejected with
  // nothing read or written.
  auto parsed = config::ParseEnvironment(options.Args()[0]);
  if (!parsed) {
    print(stderr, "Error: " + errors::Text(parsed.error()) + "\n");
    return kRejected;
  }
  if (auto st = checkHome(env.home); !st) return fail(errors::Text(st.error()));
  const std::string configPath = config::ConfigPath(env.home);
  // The file is handled as a JSON object that is edited in place and written back; this command
  // never decodes it into a config::Config.
  auto root = enrol::ReadConfigObject(configPath);
  if (!root) return fail(Format("cannot load %s: %v", configPath, root.error()));
  // The folder is made only after the existing configuration was read without error, and before
  // the write that needs it.
  if (auto st = fileio::MakeDirs(env.home, kPrivateDir); !st)
    return fail(Format("cannot create %s: %v", env.home, st.error()));
  // What is stored is the text form of the parsed value, not the argument as it was typed.
  enrol::PutEnvironment(*root, config::String(*parsed));
  if (auto st = enrol::WriteConfigObject(configPath, *root); !st)
    return fail(errors::Text(st.error()));
  print(stdout, Format("Recorded environment %s in %s\n", config::String(*parsed), configPath));
  return kOK;
}

}  // namespace sealwick::setup
