// SPDX-License-Identifier: Apache-2.0
// The authority's directory: tsa.json (settings and which key signs),
// keys/ (owner-only, protected at rest as the enrolment program protects
// keys), did.json (the document to publish) and the audit log. The document
// is the record of the keys' lives: rotate lists a new key, and the switch
// to it moves the old one into keyHistory, deactivated at that moment.
#include <set>

#include "didcore/resolve.h"
#include "enrol/document.h"
#include "enrol/keys.h"
#include "fileio/fileio.h"
#include "json/json.h"
#include "text/format.h"
#include "tsa/tsa.h"

namespace sealwick::tsa {
namespace {

using text::Format;

// Creates, rotates and loads a signing key across three kinds of file: settings, key files and the
// DID document. Init makes the first key, Rotate lists a further one and records it as Next, and
// Take makes a waiting Next the signing key and returns a Signer ready for use. Each writes the
// key file first where it makes one, then the document, then the settings, so the settings never
// name a key that has not yet been written and listed. The functions take no lock of their own, so
// calls on one directory must not overlap.
constexpr unsigned kPrivateDir = 0700, kPrivateFile = 0600, kPublicFile = 0644;

// The mode is given at creation, so a private file is not first written with wider access. The
// text counts as written only once Commit succeeds.
errors::Status writeText(const std::string& path, std::string_view text, unsigned mode) {
  auto w = fileio::AtomicWriter::Create(path, mode);
  if (!w) return errors::Fail(errors::Wrap(w.error(), Format("cannot create %s", path)));
  if (auto st = w->Write(text); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", path)));
  if (auto st = w->Commit(); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", path)));
  return {};
}

json::Value keyJSON(const KeyEntry& k) {
  return {{"fragment", k.Fragment}, {"file", k.File}, {"created", k.Created}};
}

// A missing member becomes an empty string, which ReadSettings then checks for the signing key. A
// member of the wrong type throws, and ReadSettings turns that into an error.
KeyEntry keyOf(const json::Value& v) {
  return {v.value("fragment", ""), v.value("file", ""), v.value("created", "")};
}

errors::Status writeSettings(const std::string& dir, const Settings& s) {
  json::Value root = {{"did", s.DID}, {"key", keyJSON(s.Key)}};
  // Left out when no key is waiting: ReadSettings takes the mere presence of "next" as a rotation
  // not yet finished.
  if (s.Next) root["next"] = keyJSON(*s.Next);
  root["instance"] = s.Instance;
  root["listen"] = s.Listen;
  root["auditFile"] = s.AuditFile;
  root["auditMaxBytes"] = s.AuditMaxBytes;
  root["maxConnections"] = s.MaxConnections;
  root["timeoutSeconds"] = s.TimeoutSeconds;
  root["threads"] = s.Threads;
  return writeText(fileio::JoinPath(dir, kSettingsFile), root.dump(2) + "\n", kPrivateFile);
}

errors::Result<didcore::DIDDocument> readDocument(const std::string& dir) {
  const std::string path = fileio::JoinPath(dir, kDocumentFile);
  auto text = fileio::ReadAll(path, 1 << 20);
  if (!text) return errors::Fail(errors::Wrap(text.error(), Format("cannot read %s", path)));
  auto doc = didcore::ParseDIDDocument(*text);
  if (!doc) return errors::Fail(errors::Wrap(doc.error(), Format("cannot read %s", path)));
  return doc;
}

errors::Status writeDocument(const std::string& dir, const didcore::DIDDocument& doc) {
  return writeText(fileio::JoinPath(dir, kDocumentFile), enrol::DocumentText(doc), kPublicFile);
}

// A new Ed25519 key file under keys/ for fragment.
errors::Result<KeyEntry> newKey(const std::string& dir, const std::string& fragment,
                                std::string_view passphrase, const std::string& created,
                                std::vector<uint8_t>* publicKey) {
  auto key = enrol::Generate(enrol::KeyKind::kEd25519, passphrase);
  if (!key) return errors::Fail(key.error());
  const std::string keyDir = fileio::JoinPath(dir, "keys");
  if (auto st = fileio::MakeDirs(keyDir, kPrivateDir); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot create %s", keyDir)));
  // The file name is kept relative to dir, so the directory can be moved without touching its
  // settings.
  KeyEntry entry{fragment, "keys/" + fragment + ".pem", created};
  const pemio::SecretBytes text = enrol::KeyFileText(*key, created);
  if (auto st = writeText(fileio::JoinPath(dir, entry.File), text.Text(), kPrivateFile); !st)
    return errors::Fail(st.error());
  *publicKey = key->Public;
  return entry;
}

}  // namespace

errors::Result<std::string> DocumentURL(std::string_view did) {
  return didcore::DIDToURL(did);
}

// Members other than the DID and the key fall back to defaults, so a short settings file still
// loads. A file above 1 MiB (1 << 20 bytes) is not accepted.
errors::Result<Settings> ReadSettings(const std::string& dir) {
  const std::string path = fileio::JoinPath(dir, kSettingsFile);
  auto text = fileio::ReadAll(path, 1 << 20);
  if (!text) return errors::Fail(errors::Wrap(text.error(), Format("cannot read %s", path)));
  auto root = json::Parse(*text);
  if (!root || !root->is_object() || !root->contains("key"))
    return errors::Fail(errors::Plain(Format("%s is not an authority's settings", path)));
  const json::Value& r = *root;
  Settings s;
  // The typed reads throw on a member of the wrong kind, such as text for "threads"; the catch
  // below turns that into an error naming the file.
  try {
    s.DID = r.value("did", "");
    s.Key = keyOf(r.at("key"));
    if (r.contains("next")) s.Next = keyOf(r.at("next"));
    s.Instance = r.value("instance", "");
    s.Listen = r.value("listen", std::vector<std::string>{std::string(kDefaultListen)});
    s.AuditFile = r.value("auditFile", std::string(kDefaultAuditFile));
    s.AuditMaxBytes = r.value("auditMaxBytes", kDefaultAuditMaxBytes);
    s.MaxConnections = r.value("maxConnections", 1024);
    s.TimeoutSeconds = r.value("timeoutSeconds", 10);
    s.Threads = r.value("threads", 64);
  } catch (const std::exception& e) {
    return errors::Fail(errors::Plain(Format("%s: %s", path, e.what())));
  }
  if (s.DID.empty() || s.Key.Fragment.empty() || s.Key.File.empty())
    return errors::Fail(errors::Plain(Format("%s names no DID or key", path)));
  return s;
}

// The settings file marks a finished authority and is written last. An Init that stops halfway
// leaves no such mark, so it can simply be run again.
errors::Status Init(const std::string& dir, const std::string& did, std::string_view passphrase,
                    const text::Instant& now) {
  // Only the success of the conversion matters here: a DID that gives no document URL is refused
  // before anything is created.
  if (auto url = DocumentURL(did); !url) return errors::Fail(url.error());
  if (auto existing = fileio::Info(fileio::JoinPath(dir, kSettingsFile)); existing)
    return errors::Fail(errors::Plain(Format("%s already holds an authority", dir)));
  if (auto st = fileio::MakeDirs(dir, kPrivateDir); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot create %s", dir)));
  const std::string created = text::FormatSeconds(now);
  std::vector<uint8_t> pub;
  auto key = newKey(dir, "tsa-1", passphrase, created, &pub);
  if (!key) return errors::Fail(key.error());
  Settings s;
  s.DID = did;
  s.Key = *key;
  s.Listen = {std::string(kDefaultListen)};
  s.AuditFile = std::string(kDefaultAuditFile);
  didcore::DIDDocument doc =
      enrol::BuildDocument(did, {{enrol::KeyKind::kEd25519, key->Fragment, pub, created, ""}});
  // The key signs tokens and nothing else, so the document offers it for neither authentication
  // nor key agreement. Both lists must have been set by BuildDocument, as they are used here
  // without a test.
  doc.Authentication->clear();
  doc.KeyAgreement->clear();
  if (auto st = writeDocument(dir, doc); !st) return st;
  return writeSettings(dir, s);
}

// Only prepares the new key. The old one stays the signing key in the settings until Take runs,
// which gives the new document time to be published first.
errors::Result<KeyEntry> Rotate(const std::string& dir, std::string_view passphrase,
                                const text::Instant& now) {
  auto s = ReadSettings(dir);
  if (!s) return errors::Fail(s.error());
  // There is room for one waiting key. A second rotation would overwrite Next and leave the first
  // new key listed but never used.
  if (s->Next)
    return errors::Fail(errors::Plain(Format(
        "key %s is waiting to be taken by the server (SIGHUP or restart)", s->Next->Fragment)));
  auto doc = readDocument(dir);
  if (!doc) return errors::Fail(doc.error());
  std::set<std::string> used;
  if (doc->VerificationMethod)
    for (const auto& m : *doc->VerificationMethod) used.insert(didcore::Fragment(m.ID));
  if (doc->KeyHistory)
    for (const auto& m : *doc->KeyHistory) used.insert(didcore::Fragment(m.ID));
  std::string fragment;
  // Starts at 2 because Init names its key tsa-1. A number is passed over if either list of the
  // document or a file under keys/ has it: with tsa-1 retired and tsa-2 signing, the result is
  // tsa-3. Old tokens name their key by fragment, so a reused one would be ambiguous, and a key
  // file left by a failed rotation is not overwritten.
  for (int n = 2;; ++n) {
    fragment = Format("tsa-%d", n);
    if (!used.contains(fragment) &&
        !fileio::Info(fileio::JoinPath(dir, "keys/" + fragment + ".pem")))
      break;
  }
  const std::string created = text::FormatSeconds(now);
  std::vector<uint8_t> pub;
  auto key = newKey(dir, fragment, passphrase, created, &pub);
  if (!key) return errors::Fail(key.error());
  if (!doc->VerificationMethod) doc->VerificationMethod.emplace();
  if (!doc->AssertionMethod) doc->AssertionMethod.emplace();
  doc->VerificationMethod->push_back(
      enrol::MethodOf(s->DID, {enrol::KeyKind::kEd25519, fragment, pub, created, ""}));
  doc->AssertionMethod->push_back(s->DID + "#" + fragment);
  // Document before settings: if the second write fails, the document lists an unused key, but no
  // key is ever waiting that the document lacks.
  if (auto st = writeDocument(dir, *doc); !st) return errors::Fail(st.error());
  s->Next = *key;
  if (auto st = writeSettings(dir, *s); !st) return errors::Fail(st.error());
  return *key;
}

// Serves both a plain start and a switch of keys. Without a waiting key it writes nothing and just
// loads the current one.
errors::Result<Signer> Take(const std::string& dir, const pemio::PassphraseSource& source,
                            const Clock& clock) {
  auto s = ReadSettings(dir);
  if (!s) return errors::Fail(s.error());
  auto doc = readDocument(dir);
  if (!doc) return errors::Fail(doc.error());
  if (s->Next) {
    // Loaded before the switch: a key that does not open leaves all as it was.
    auto next =
        enrol::Load(enrol::KeyKind::kEd25519, fileio::JoinPath(dir, s->Next->File), &source);
    if (!next) return errors::Fail(next.error());
    // Every token of the old key was signed before this moment (the caller
    // holds the signing lock); one microsecond on keeps the window open-ended.
    const text::Instant now = clock.Now();
    // The addition is done in nanoseconds so that it carries: 999,999,500 ns plus 1,000 becomes
    // 500 ns of the next second.
    const std::string deactivated =
        text::FormatMicros(text::FromUnixNanos(now.sec * 1'000'000'000 + now.nsec + 1000));
    const std::string oldID = s->DID + "#" + s->Key.Fragment;
    if (doc->VerificationMethod) {
      auto& vms = *doc->VerificationMethod;
      for (auto it = vms.begin(); it != vms.end(); ++it) {
        if (it->ID != oldID) continue;
        // Copied before the erase, which destroys the original and makes the iterator invalid;
        // hence also the break. The entry moves whole, so tokens signed earlier still find their
        // key in the history.
        didcore::VerificationMethod retired = *it;
        retired.Deactivated = deactivated;
        if (!doc->KeyHistory) doc->KeyHistory.emplace();
        doc->KeyHistory->push_back(retired);
        vms.erase(it);
        break;
      }
    }
    if (doc->AssertionMethod) std::erase(*doc->AssertionMethod, oldID);
    // If the settings write after this fails, Next is still set and the next Take repeats the
    // switch. It then finds no entry with oldID, adds no second history record and goes on to the
    // settings.
    if (auto st = writeDocument(dir, *doc); !st) return errors::Fail(st.error());
    s->Key = *s->Next;
    s->Next.reset();
    if (auto st = writeSettings(dir, *s); !st) return errors::Fail(st.error());
  }
  // After a switch s->Key is the former Next, so both ways in load the signing key by the same
  // lines.
  auto loaded = enrol::Load(enrol::KeyKind::kEd25519, fileio::JoinPath(dir, s->Key.File), &source);
  if (!loaded) return errors::Fail(loaded.error());
  // first<64>() requires at least 64 bytes, so the length has to be tested before it is called.
  if (loaded->Private.Bytes().size() != 64)
    return errors::Fail(errors::Plain("the authority's key is not an Ed25519 key"));
  auto key = crypto::Ed25519Key::Prepare(loaded->Private.Bytes().first<64>());
  if (!key) return errors::Fail(key.error());
  // Read back as text so that the Signer carries the document exactly as it stands on disk,
  // including a switch just written.
  auto text = fileio::ReadAll(fileio::JoinPath(dir, kDocumentFile), 1 << 20);
  if (!text) return errors::Fail(text.error());
  return Signer{s->DID, s->DID + "#" + s->Key.Fragment, *key, *text, *s};
}

}  // namespace sealwick::tsa
