// SPDX-License-Identifier: Apache-2.0
#include "world.h"

#include <chrono>
#include <filesystem>

#include "config/types.h"
#include "crypto/sign.h"
#include "didcore/document.h"
#include "enrol/document.h"
#include "enrol/keys.h"
#include "fileio/fileio.h"
#include "mldsa/mldsa.h"
#include "pemio/pemio.h"
#include "testkit/authority.h"
#include "testkit/keys.h"
#include "testkit/opener.h"
#include "testkit/tls_server.h"
#include "text/format.h"
#include "text/rfc3339.h"

namespace sealwick::testnet {
namespace {

using text::Format;

// Long enough for a world kept around for a while; a world is cheap to make anew.
constexpr std::chrono::hours kCertificateValidity{365 * 24};
// Octal, owner only: the mode of the private keys and of config.json.
constexpr unsigned kPrivateFile = 0600;
constexpr unsigned kPublicFile = 0644;
constexpr unsigned kPrivateDir = 0700;

std::string didOf(std::string_view domain, std::string_view suffix) {
  return Format("did:web:%s%s", domain, suffix);
}

// Commit is reached only when Write succeeded, so partial content is not committed. The key files,
// certificates, documents and settings are all written through here, and each error names the
// path.
errors::Status writeFile(const std::string& path, std::string_view content, unsigned mode) {
  auto w = fileio::AtomicWriter::Create(path, mode);
  if (!w) return errors::Fail(errors::Wrap(w.error(), Format("cannot create %s", path)));
  if (auto st = w->Write(content); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", path)));
  if (auto st = w->Commit(); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot write %s", path)));
  return {};
}

errors::Status makeDir(const std::string& path, unsigned mode) {
  if (auto st = fileio::MakeDirs(path, mode); !st)
    return errors::Fail(errors::Wrap(st.error(), Format("cannot create %s", path)));
  return {};
}

// Authority keys come from the testkit as key objects, not as file text, so they are encoded here;
// authorityDocument later loads them back from the same path.
errors::Status writeEd25519Key(const std::string& dir, const KeyFile& file,
                               const crypto::Ed25519PrivateKey& key) {
  auto pem = testkit::Ed25519PrivatePEM(key);
  if (!pem) return errors::Fail(pem.error());
  return writeFile(PathIn(dir, file.Path), *pem, kPrivateFile);
}

// The signer's and the recipients' keys are made as the enrolment program
// makes them, in their plain forms.
errors::Status newKey(const std::string& dir, const KeyFile& file, enrol::KeyKind kind) {
  // publicKey loads this file again with a kind of its own, so both calls must name the same kind
  // for a given KeyFile.
  auto key = enrol::Generate(kind, "");
  if (!key) return errors::Fail(key.error());
  return writeFile(PathIn(dir, file.Path), key->File.Text(), kPrivateFile);
}

errors::Status newCertificates(const std::string& dir, const World& world) {
  auto ca = testkit::NewCertificateAuthority("Sealwick Test Network CA", kCertificateValidity);
  if (!ca) return errors::Fail(ca.error());
  // The names carry no port, so the certificate still fits after Rehome moves the world to another
  // one.
  auto server =
      testkit::IssueServerCertificate(*ca, {"IP:127.0.0.1", "DNS:localhost"}, kCertificateValidity);
  if (!server) return errors::Fail(server.error());
  // World has no field for the authority's key; it goes beside the certificate, so tls/ca.pem
  // gives tls/ca-key.pem.
  const std::string caKey = fileio::JoinPath(fileio::DirName(world.CAFile), "ca-key.pem");
  // The braced list compiles only if its tuples have one type, so a new row needs the same three
  // types in the same order.
  for (auto [rel, content, mode] : {std::tuple{world.CAFile, ca->CertPEM, kPublicFile},
                                    std::tuple{caKey, ca->KeyPEM, kPrivateFile},
                                    std::tuple{world.CertFile, server->CertPEM, kPublicFile},
                                    std::tuple{world.CertKeyFile, server->KeyPEM, kPrivateFile}}) {
    if (auto st = writeFile(PathIn(dir, rel), content, mode); !st) return st;
  }
  return {};
}

// Public halves for the documents, read back from the key files.

errors::Result<enrol::PublishedKey> publicKey(const std::string& dir, const KeyFile& file,
                                              enrol::KeyKind kind) {
  auto key = enrol::Load(kind, PathIn(dir, file.Path), nullptr);
  if (!key) return errors::Fail(key.error());
  // The key comes from the file but its fragment from the world's KeyFile, so a changed ID renames
  // the key in the document without a new key.
  return enrol::PublishedKey{kind, file.ID, std::move(key->Public), {}, {}};
}

// withPQ: the "pq" profile's document, else the "ed" profile's.
errors::Result<std::string> signerDocument(const std::string& dir, const Signer& s, bool withPQ) {
  std::vector<enrol::PublishedKey> keys;
  // The pairs hold pointers to the signer's KeyFiles, and their order is the order in which the
  // keys reach BuildDocument.
  for (auto [file, kind] : {std::pair{&s.Ed25519, enrol::KeyKind::kEd25519},
                            std::pair{&s.MLDSA44, enrol::KeyKind::kMLDSA44},
                            std::pair{&s.X25519, enrol::KeyKind::kX25519}}) {
    // Skipped before loading, so the Ed25519-only document does not need the ML-DSA-44 file to be
    // readable.
    if (!withPQ && kind == enrol::KeyKind::kMLDSA44) continue;
    auto key = publicKey(dir, *file, kind);
    if (!key) return errors::Fail(key.error());
    keys.push_back(std::move(*key));
  }
  return enrol::DocumentText(enrol::BuildDocument(withPQ ? s.DID : s.EdDID, keys));
}

// Recipients publish encryption keys alone, so each file is loaded as X25519, in the order of
// Keys; the first one that fails ends the document.
errors::Result<std::string> recipientDocument(const std::string& dir, const Recipient& r) {
  std::vector<enrol::PublishedKey> keys;
  for (const KeyFile& k : r.Keys) {
    auto key = publicKey(dir, k, enrol::KeyKind::kX25519);
    if (!key) return errors::Fail(key.error());
    keys.push_back(std::move(*key));
  }
  return enrol::DocumentText(enrol::BuildDocument(r.DID, keys));
}

errors::Result<std::string> authorityDocument(const std::string& dir, const Authority& a) {
  auto current = pemio::LoadEd25519PrivateKey(PathIn(dir, a.Current.Path));
  if (!current) return errors::Fail(current.error());
  auto retired = pemio::LoadEd25519PrivateKey(PathIn(dir, a.Retired.Path));
  if (!retired) return errors::Fail(retired.error());
  // Document gets the DID and the two keys, current first, but not the fragments in a.Current.ID
  // and a.Retired.ID. Those agree with it because Create takes them from the constants of
  // TestAuthority.
  return testkit::TestAuthority::Document(a.DID, {*current, *retired}) + "\n";
}

config::Config configFor(const std::string& dir, const World& world) {
  config::Config c;
  c.Version = "3.5";
  c.Created = text::FormatSeconds(text::Now());
  c.DisplayName = "Sealwick test network";
  c.ActiveProfile = "ed";
  // The signer's address selects the post-quantum profile even though the active profile is "ed".
  c.EmailMap[world.Signer.Email] = "pq";
  config::Profile ed;
  ed.DID = world.Signer.EdDID.empty() ? world.Signer.DID : world.Signer.EdDID;
  ed.KeyType = "org";
  ed.KeyID = world.Signer.Ed25519.ID;
  // Key paths are stored joined with dir, unlike the relative ones in world.json, so a directory
  // that has moved needs Write again.
  ed.PrivateKeyPath = PathIn(dir, world.Signer.Ed25519.Path);
  ed.EncryptKeyID = world.Signer.X25519.ID;
  ed.EncryptKeyPath = PathIn(dir, world.Signer.X25519.Path);
  // A copy of everything set so far: a shared field must be set on ed above this line to reach
  // both profiles.
  config::Profile pq = ed;
  pq.DID = world.Signer.DID;
  pq.PQKeyID = world.Signer.MLDSA44.ID;
  pq.PQPrivateKeyPath = PathIn(dir, world.Signer.MLDSA44.Path);
  c.Profiles["ed"] = ed;
  c.Profiles["pq"] = pq;
  config::TSAConfig tsa;
  tsa.Mode = "required";
  // Each authority of the world is listed, in the order of world.Authorities.
  for (const Authority& a : world.Authorities) tsa.Authorities.push_back({a.Endpoint, a.DID, true});
  c.TSA = tsa;
  return c;
}

// A single-quoted shell word.
std::string shellQuote(std::string_view s) {
  std::string out = "'";
  // No escape works inside single quotes, so a quote closes the word, adds an escaped quote and
  // opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string envFile(const std::string& dir, const World& world) {
  return Format(
      "# The Sealwick test network in %s. Start it with\n"
      "#   sealwick-testnet serve %s\n"
      "# and use it from a shell that sources this file: . %s/env\n"
      "export SEALWICK_HOME=%s\n"
      "export SSL_CERT_FILE=%s\n"
      "unset SSL_CERT_DIR\n"
      "export no_proxy=\"127.0.0.1,localhost${no_proxy:+,$no_proxy}\"\n"
      "export NO_PROXY=\"$no_proxy\"\n"
      "export SEALWICK_TESTNET=%s\n"
      "export SEALWICK_TESTNET_DOMAIN=%s\n",
      dir, dir, dir, shellQuote(PathIn(dir, world.Home)), shellQuote(PathIn(dir, world.CAFile)),
      shellQuote(dir), shellQuote(world.Domain));
}

// A string without the prefix comes back unchanged, which is how an empty EdDID stays empty in
// Rehome.
std::string replacePrefix(const std::string& s, const std::string& from, const std::string& to) {
  return s.starts_with(from) ? to + s.substr(from.size()) : s;
}

}  // namespace

// The directory names must cover the first path component of whatever Create and Write produce; a
// new top-level file or directory has to be added here too.
const std::vector<std::string>& Entries() {
  static const std::vector<std::string> entries = {
      std::string(kWorldFile), std::string(kEnvFile), "home", "tls", "web", "keys"};
  return entries;
}

std::string PathIn(const std::string& dir, const std::string& rel) {
  return fileio::JoinPath(dir, rel);
}

std::string DocumentPath(const World& world, const std::string& did) {
  const std::string root = didOf(world.Domain, "");
  return testkit::TLSServer::DIDPath(did.starts_with(root) ? did.substr(root.size()) : did);
}

World Rehome(const World& world, int port) {
  // The changes go into a copy because world still supplies the old domain and URL to match
  // against. Key files and their paths stay as they are, so the same keys serve the new port.
  World out = world;
  out.Port = port;
  out.Domain = Format("127.0.0.1%%3A%d", port);
  out.URL = Format("https://127.0.0.1:%d", port);
  const std::string oldDID = didOf(world.Domain, ""), newDID = didOf(out.Domain, "");
  auto email = [&](std::string& e) {
    if (e.ends_with("@" + world.Domain))
      e = e.substr(0, e.size() - world.Domain.size()) + out.Domain;
  };
  out.Signer.DID = replacePrefix(out.Signer.DID, oldDID, newDID);
  out.Signer.EdDID = replacePrefix(out.Signer.EdDID, oldDID, newDID);
  email(out.Signer.Email);
  for (Recipient& r : out.Recipients) {
    r.DID = replacePrefix(r.DID, oldDID, newDID);
    email(r.Email);
  }
  for (Authority& a : out.Authorities) {
    a.DID = replacePrefix(a.DID, oldDID, newDID);
    a.Endpoint = replacePrefix(a.Endpoint, world.URL, out.URL);
  }
  return out;
}

errors::Result<World> Create(const std::string& dir, int port) {
  // An empty world has no DIDs or addresses to rewrite, so this just fills in Port, Domain and
  // URL, which the names below are built from.
  World w = Rehome(World{}, port);
  w.Home = "home";
  w.CAFile = "tls/ca.pem";
  w.CertFile = "tls/server.pem";
  w.CertKeyFile = "tls/server-key.pem";
  // Positional: the values follow the field order of Signer, with EdDID last, so reordering the
  // struct would change their meaning here.
  w.Signer = {didOf(w.Domain, ":signer"),
              "signer@" + w.Domain,
              {"key-1", "home/keys/signer-ed25519.pem"},
              {"pq-1", "home/keys/signer-mldsa44.key"},
              {"signer-encrypt", "home/keys/signer-x25519.pem"},
              didOf(w.Domain, ":signer-ed")};
  // The organisation at the host's root, so that any address at the domain
  // reaches it; its keys get the three labels the key menu knows.
  Recipient org{"org", didOf(w.Domain, ""), "team@" + w.Domain, {}};
  // The label is both the fragment and the file name: finance-encrypt is stored in
  // keys/org/finance-encrypt.pem.
  for (const char* id : {"active-encrypt", "7c3e9a41-encrypt", "finance-encrypt"})
    org.Keys.push_back({id, Format("keys/org/%s.pem", id)});
  // Her DID has a path below the host, so the address stays empty.
  Recipient alice{"alice", didOf(w.Domain, ":users:alice"), "", {}};
  alice.Keys.push_back({"alice-encrypt", "keys/alice/alice-encrypt.pem"});
  w.Recipients = {org, alice};
  for (const char* name : {"one", "two"}) {
    // For "one" the DID ends in :tsa:one, the endpoint in /tsa/one/timestamp, and both keys lie in
    // keys/tsa-one.
    w.Authorities.push_back(
        {name,
         didOf(w.Domain, Format(":tsa:%s", name)),
         Format("%s/tsa/%s/timestamp", w.URL, name),
         {testkit::TestAuthority::kCurrentFragment, Format("keys/tsa-%s/current.pem", name)},
         {testkit::TestAuthority::kRetiredFragment, Format("keys/tsa-%s/retired.pem", name)}});
  }

  // The directories must exist before the keys are written. Making home/keys also makes home,
  // where Write puts config.json.
  for (const std::string& rel : {fileio::DirName(w.Signer.Ed25519.Path), fileio::DirName(w.CAFile)})
    if (auto st = makeDir(PathIn(dir, rel), kPrivateDir); !st) return errors::Fail(st.error());
  // The organisation's three keys share a directory, so this asks for the same one repeatedly and
  // relies on an existing directory being no error.
  for (const Recipient& r : w.Recipients)
    for (const KeyFile& k : r.Keys)
      if (auto st = makeDir(PathIn(dir, fileio::DirName(k.Path)), kPrivateDir); !st)
        return errors::Fail(st.error());
  // The directory of the current key is enough, as the retired key is beside it.
  for (const Authority& a : w.Authorities)
    if (auto st = makeDir(PathIn(dir, fileio::DirName(a.Current.Path)), kPrivateDir); !st)
      return errors::Fail(st.error());

  if (auto st = newCertificates(dir, w); !st) return errors::Fail(st.error());
  // From here the first failure stays in st and the later steps are skipped; it is returned after
  // the loops.
  errors::Status st = newKey(dir, w.Signer.Ed25519, enrol::KeyKind::kEd25519);
  if (st) st = newKey(dir, w.Signer.MLDSA44, enrol::KeyKind::kMLDSA44);
  if (st) st = newKey(dir, w.Signer.X25519, enrol::KeyKind::kX25519);
  for (const Recipient& r : w.Recipients)
    for (const KeyFile& k : r.Keys)
      if (st) st = newKey(dir, k, enrol::KeyKind::kX25519);
  for (const Authority& a : w.Authorities) {
    // Stops before another pair is generated, so the earlier error is the one reported.
    if (!st) break;
    auto keys = testkit::AuthorityKeys::Generate();
    if (!keys) return errors::Fail(keys.error());
    st = writeEd25519Key(dir, a.Current, keys->Current);
    if (st) st = writeEd25519Key(dir, a.Retired, keys->Retired);
  }
  if (!st) return errors::Fail(st.error());
  // Comes last because Write reads the key files back to build the documents.
  if (auto written = Write(w, dir); !written) return errors::Fail(written.error());
  return w;
}

errors::Result<World> Load(const std::string& dir) {
  const std::string path = PathIn(dir, std::string(kWorldFile));
  // At most 16 MiB is read (16 << 20 bytes).
  auto text = fileio::ReadAll(path, 16 << 20);
  if (!text) return errors::Fail(errors::Wrap(text.error(), Format("cannot read %s", path)));
  auto world = json::Decode<World>(*text);
  if (!world) return errors::Fail(errors::Wrap(world.error(), Format("%s is not a world", path)));
  // Well-formed JSON can still hold an unusable port, since the field is 64 bits wide: 1 and 65535
  // pass, 0 and 65536 do not. A world without authorities is refused as well.
  if (world->Port <= 0 || world->Port > 65535 || world->Authorities.empty())
    return errors::Fail(errors::Newf("%s is not a world", path));
  return world;
}

errors::Status Write(const World& world, const std::string& dir) {
  // Each document is kept with its DID as a result, so a failure to build one is reported in the
  // loop below, when its turn comes.
  std::vector<std::pair<std::string, errors::Result<std::string>>> documents;
  documents.emplace_back(world.Signer.DID, signerDocument(dir, world.Signer, true));
  if (!world.Signer.EdDID.empty())
    documents.emplace_back(world.Signer.EdDID, signerDocument(dir, world.Signer, false));
  for (const Recipient& r : world.Recipients)
    documents.emplace_back(r.DID, recipientDocument(dir, r));
  for (const Authority& a : world.Authorities)
    documents.emplace_back(a.DID, authorityDocument(dir, a));
  for (auto& [did, doc] : documents) {
    if (!doc) return errors::Fail(doc.error());
    // The two parts are joined without a separator, so DocumentPath has to begin with a slash for
    // the file to land inside web/.
    const std::string path = PathIn(dir, "web" + DocumentPath(world, did));
    // These directories are open to other users, unlike those of the keys, since they hold public
    // documents.
    if (auto st = makeDir(fileio::DirName(path), 0755); !st) return st;
    if (auto st = writeFile(path, *doc, kPublicFile); !st) return st;
  }
  const std::string config = json::Encode(configFor(dir, world), json::kIndented) + "\n";
  // Nothing here creates the home directory; Create has made it along with the signer's key
  // directory.
  if (auto st = writeFile(PathIn(dir, world.Home + "/config.json"), config, kPrivateFile); !st)
    return st;
  if (auto st = writeFile(PathIn(dir, std::string(kEnvFile)), envFile(dir, world), kPublicFile);
      !st)
    return st;
  // Written last, so a new world.json appears only after the documents, config.json and the env
  // file were written without error.
  return writeFile(PathIn(dir, std::string(kWorldFile)),
                   json::Encode(world, json::kIndented) + "\n", kPublicFile);
}

}  // namespace sealwick::testnet
