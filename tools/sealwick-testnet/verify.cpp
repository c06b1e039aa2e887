// verify: checks sidecars the way the suite's verifier would, with the
// library's own functions: the file's digest and size against the payload,
// the Ed25519 payload and manifest proofs and the ML-DSA-44 proof against
// the keys of the signer's DID document (resolved like any DID, with the
// snapshot cache of the configuration home as fallback), and every
// timestamp token against its authority's document with the key valid at the
// token's time. With a loadable config.json the authorities must also be
// ones it names. One line per check; a file passes only when every proof it
// carries holds. A missing post-quantum proof is reported, not failed: the
// format makes it optional.
#include "crypto/verify.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <variant>

#include "cache/cache.h"
#include "commands.h"
#include "config/config.h"
#include "config/tsa.h"
#include "crypto/sign.h"
#include "didcore/history.h"
#include "didcore/keys.h"
#include "didcore/resolve.h"
#include "encoding/base64.h"
#include "encoding/multibase.h"
#include "fileio/fileio.h"
#include "mldsa/mldsa.h"
#include "text/format.h"
#include "text/strings.h"
#include "timestamp/timestamp.h"
#include "vrfy/canonical.h"
#include "vrfy/document.h"

namespace sealwick::testnet {
namespace {

namespace fs = std::filesystem;
using text::Format;

constexpr std::string_view kSidecarSuffix = ".vrfy";

enum class Outcome { OK, Failed, Absent };

struct Check {
  Outcome Result;
  std::string Text;
};

// What every file is checked against.
struct Context {
  cache::Cache Snapshots;
  http::TLSRoots Roots;
  didcore::DIDResolver Resolver;
  // The authorities config.json names; nullopt without a loadable config.json.
  std::optional<std::set<std::string>> Authorities;
};

Context newContext() {
  const std::string home = config::SealwickDir(Env("SEALWICK_HOME"), Env("HOME"));
  Context ctx{cache::Cache::InHome(home, cache::MaxAgeOf(Env("SEALWICK_CACHE_MAX_AGE"))),
              http::TLSRoots{Env("SSL_CERT_FILE"), Env("SSL_CERT_DIR")}, nullptr, std::nullopt};
  ctx.Resolver = didcore::ResolverOver(ctx.Snapshots, ctx.Roots);
  if (auto cfg = config::Load(config::ConfigPath(home))) {
    std::set<std::string> dids;
    for (const auto& a : config::TSAAuthorities(&*cfg))
      dids.insert(a.DID.empty() ? config::DIDWebForURL(a.Endpoint) : a.DID);
    for (const auto& d : cfg->tsa().TrustedDIDs) dids.insert(d);
    ctx.Authorities = std::move(dids);
  }
  return ctx;
}

Check ok(std::string text) {
  return {Outcome::OK, std::move(text)};
}
Check failed(std::string text) {
  return {Outcome::Failed, std::move(text)};
}

// The DID part of a verification method reference: the text before its last
// "#" (empty without one); didcore::Fragment gives the rest.
std::string controllerOf(std::string_view vm) {
  const size_t hash = vm.rfind('#');
  return hash == std::string_view::npos ? std::string() : std::string(vm.substr(0, hash));
}

std::string shortHash(std::string_view hex) {
  return hex.size() > 16 ? std::string(hex.substr(0, 16)) + "…" : std::string(hex);
}

Check digestAndSize(const std::string& file, const vrfy::Payload& p) {
  const std::string what = "digest and size";
  if (p.HashAlgorithm != "SHA-256")
    return failed(Format("%s: hash algorithm %q, expected \"SHA-256\"", what, p.HashAlgorithm));
  auto hash = crypto::HashFile(file);
  if (!hash) return failed(Format("%s: %v", what, hash.error()));
  auto size = fileio::Size(file);
  if (!size) return failed(Format("%s: %v", what, size.error()));
  if (!text::EqualFoldASCII(*hash, p.DocumentHash))
    return failed(Format("%s: the file's SHA-256 is %s, the sidecar's %s", what, shortHash(*hash),
                         shortHash(p.DocumentHash)));
  if (*size != p.FileSize)
    return failed(
        Format("%s: the file has %d bytes, the sidecar says %d", what, *size, p.FileSize));
  return ok(Format("%s: SHA-256 %s, %d bytes", what, shortHash(*hash), *size));
}

// The verification method a proof names, when it belongs to the signer's
// document; the failure text otherwise.
std::variant<const didcore::VerificationMethod*, std::string> signerKey(
    const vrfy::Proof& proof, const std::string& signer, const didcore::DIDDocument& doc) {
  const std::string fragment = didcore::Fragment(proof.VerificationMethod);
  if (controllerOf(proof.VerificationMethod) != signer)
    return Format("made with %q, not a key of the signer %s", proof.VerificationMethod, signer);
  const didcore::VerificationMethod* vm =
      didcore::FindKeyForTimestamp(doc, fragment, proof.Created);
  if (vm == nullptr)
    return Format("the signer's document has no key #%s valid at %s", fragment, proof.Created);
  return vm;
}

Check ed25519Proof(const std::string& what, const vrfy::Proof& proof, std::string_view message,
                   const std::string& signer, const didcore::DIDDocument& doc) {
  if (proof.Type != vrfy::kEd25519ProofType)
    return failed(Format("%s: type %q, expected %q", what, proof.Type, vrfy::kEd25519ProofType));
  auto vm = signerKey(proof, signer, doc);
  if (auto* why = std::get_if<std::string>(&vm)) return failed(Format("%s: %s", what, *why));
  const auto* method = std::get<const didcore::VerificationMethod*>(vm);
  auto key = didcore::ExtractEd25519PublicKeyFromVM(*method);
  if (!key) return failed(Format("%s: %v", what, key.error()));
  const std::string fragment = didcore::Fragment(method->ID);
  if (!crypto::VerifyEd25519(vrfy::BytesOf(std::string(message)), proof.ProofValue, *key))
    return failed(Format("%s: the Ed25519 signature does not verify under #%s", what, fragment));
  return ok(Format("%s: Ed25519, #%s", what, fragment));
}

Check mldsaProof(const vrfy::VrfyDocument& d, std::string_view manifest,
                 const didcore::DIDDocument& doc) {
  const std::string what = "post-quantum manifest proof";
  if (!d.PQManifestProof) {
    return {Outcome::Absent,
            Format("%s: absent%s", what,
                   d.Version == "3.0" ? " (though the version, 3.0, says signed)" : "")};
  }
  const vrfy::Proof& proof = *d.PQManifestProof;
  if (proof.Type != vrfy::kMLDSAProofType)
    return failed(Format("%s: type %q, expected %q", what, proof.Type, vrfy::kMLDSAProofType));
  auto vm = signerKey(proof, d.DID, doc);
  if (auto* why = std::get_if<std::string>(&vm)) return failed(Format("%s: %s", what, *why));
  const auto* method = std::get<const didcore::VerificationMethod*>(vm);
  const std::string fragment = didcore::Fragment(method->ID);
  auto key = encoding::MultibaseDecode(method->PublicKeyMultibase);
  if (!key || key->size() != mldsa::kPublicKeySize)
    return failed(Format("%s: #%s is not an ML-DSA-44 public key", what, fragment));
  auto sig = encoding::Base64Decode(proof.ProofValue);
  if (!sig || sig->size() != mldsa::kSignatureSize)
    return failed(Format("%s: the proof value is not an ML-DSA-44 signature", what));
  if (!mldsa::Verify(*key, vrfy::BytesOf(std::string(manifest)), *sig))
    return failed(Format("%s: the ML-DSA-44 signature does not verify under #%s", what, fragment));
  return ok(Format("%s: ML-DSA-44, #%s", what, fragment));
}

Check timestampCheck(size_t n, const vrfy::TimestampProof& token, const std::string& manifestProof,
                     const Context& ctx) {
  const std::string what = Format("timestamp %d", n);
  const std::string authority = controllerOf(token.VerificationMethod);
  auto time = timestamp::VerifyTimestamp(token, manifestProof, ctx.Resolver);
  if (!time) return failed(Format("%s (%s): %v", what, token.Time, time.error()));
  if (ctx.Authorities && !ctx.Authorities->contains(authority))
    return failed(Format("%s: %s is not an authority config.json names", what, authority));
  return ok(Format("%s: %s from %s, key #%s", what, token.Time, authority,
                   didcore::Fragment(token.VerificationMethod)));
}

std::vector<Check> verifyFile(const std::string& file, const std::string& sidecar,
                              const Context& ctx) {
  auto d = vrfy::Parse(sidecar);
  if (!d) return {failed(Format("sidecar: %v", d.error()))};
  std::vector<Check> checks = {digestAndSize(file, d->Payload)};

  const std::string signer = d->DID;
  std::optional<didcore::DIDDocument> doc;
  if (d->Payload.DID != signer) {
    checks.push_back(
        failed(Format("signer: the payload names %s, the sidecar %s", d->Payload.DID, signer)));
  } else if (auto r = didcore::ResolveDID(ctx.Snapshots, signer, ctx.Roots); !r) {
    checks.push_back(failed(Format("signer's DID document: %v", r.error())));
  } else {
    checks.push_back(ok(Format("signer's DID document: %s, from %s", signer, r->Source)));
    doc = std::move(r->Document);
  }

  auto payload = vrfy::CanonicalizeJSON(d->Payload);
  auto manifest = vrfy::CanonicalizeJSON(vrfy::ManifestOf(*d));
  if (!payload || !manifest) {
    checks.push_back(
        failed(Format("canonical form: %v", !payload ? payload.error() : manifest.error())));
  } else if (doc) {
    checks.push_back(ed25519Proof("payload proof", d->Proof, *payload, signer, *doc));
    checks.push_back(ed25519Proof("manifest proof", d->ManifestProof, *manifest, signer, *doc));
    checks.push_back(mldsaProof(*d, *manifest, *doc));
  }

  if (d->TimestampProofs.empty()) checks.push_back({Outcome::Absent, "timestamps: none"});
  for (size_t i = 0; i < d->TimestampProofs.size(); ++i)
    checks.push_back(
        timestampCheck(i + 1, d->TimestampProofs[i], d->ManifestProof.ProofValue, ctx));
  return checks;
}

struct Target {
  std::string File;
  std::string Sidecar;
};

std::string withoutSuffix(const std::string& sidecar) {
  return sidecar.substr(0, sidecar.size() - kSidecarSuffix.size());
}

// Every sidecar under dir, in name order.
std::vector<Target> sidecarsUnder(const std::string& dir) {
  std::vector<Target> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (it->is_regular_file(ec) && path.ends_with(kSidecarSuffix))
      out.push_back({withoutSuffix(path), path});
  }
  std::sort(out.begin(), out.end(),
            [](const Target& a, const Target& b) { return a.Sidecar < b.Sidecar; });
  return out;
}

std::vector<Target> targetsOf(const std::vector<std::string>& args) {
  std::vector<Target> out;
  bool pending = false;  // the last target is a file still without its own sidecar argument
  for (const std::string& arg : args) {
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      auto found = sidecarsUnder(arg);
      out.insert(out.end(), found.begin(), found.end());
      pending = false;
    } else if (arg.ends_with(kSidecarSuffix) && pending) {
      out.back().Sidecar = arg;
      pending = false;
    } else if (arg.ends_with(kSidecarSuffix)) {
      out.push_back({withoutSuffix(arg), arg});
    } else {
      out.push_back({arg, arg + std::string(kSidecarSuffix)});
      pending = true;
    }
  }
  return out;
}

const char* marker(Outcome o) {
  switch (o) {
    case Outcome::OK:
      return "[OK]  ";
    case Outcome::Failed:
      return "[FAIL]";
    case Outcome::Absent:
      return "[--]  ";
  }
  return "";
}

}  // namespace

int Verify(const std::vector<std::string>& args) {
  const std::vector<Target> targets = targetsOf(args);
  if (targets.empty()) {
    PrintError("Error: no sidecars to verify\n");
    return kFailed;
  }
  const Context ctx = newContext();
  size_t bad = 0;
  for (const Target& t : targets) {
    std::string report = Format("%s (%s)\n", t.File, t.Sidecar);
    size_t failures = 0;
    for (const Check& c : verifyFile(t.File, t.Sidecar, ctx)) {
      report += Format("  %s %s\n", marker(c.Result), c.Text);
      failures += c.Result == Outcome::Failed;
    }
    report += failures == 0 ? "  verified\n"
                            : Format("  NOT VERIFIED: %d check%s failed\n", failures,
                                     failures == 1 ? "" : "s");
    Print(report);
    bad += failures != 0;
  }
  if (targets.size() > 1)
    Print(Format("%d verified, %d failed, %d total\n", targets.size() - bad, bad, targets.size()));
  return bad == 0 ? kOK : kFailed;
}

}  // namespace sealwick::testnet
