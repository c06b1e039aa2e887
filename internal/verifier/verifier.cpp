// SPDX-License-Identifier: Apache-2.0
// The checks of one sidecar, in the order they are reported: the sidecar,
// the file's digest and size, the signer, the signer's DID document, the
// three proofs, each timestamp token, and the timestamp policy.
#include "verifier/verifier.h"

#include <algorithm>
#include <map>
#include <variant>

#include "config/tsa.h"
#include "crypto/sign.h"
#include "crypto/verify.h"
#include "didcore/history.h"
#include "didcore/keys.h"
#include "encoding/base64.h"
#include "encoding/multibase.h"
#include "mldsa/mldsa.h"
#include "text/format.h"
#include "text/strings.h"
#include "timestamp/timestamp.h"
#include "vrfy/canonical.h"

namespace sealwick::verifier {
namespace {

using text::Format;

Check ok(std::string name, std::string text) {
  return {std::move(name), Outcome::kOK, std::move(text)};
}
Check failed(std::string name, std::string text) {
  return {std::move(name), Outcome::kFailed, std::move(text)};
}

// The DID part of a verification method reference: the text before its last
// "#" (empty without one); didcore::Fragment gives the rest.
std::string controllerOf(std::string_view vm) {
  const size_t hash = vm.rfind('#');
  return hash == std::string_view::npos ? std::string() : std::string(vm.substr(0, hash));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::string shortHash(std::string_view hex) {
  return hex.size() > 16 ? std::string(hex.substr(0, 16)) + "…" : std::string(hex);
}

Check digestAndSize(const Digest* digest, const std::string& file, const vrfy::Payload& p) {
  const std::string name = "digest", what = "digest and size";
  if (p.HashAlgorithm != "SHA-256")
    return failed(name,
                  Format("%s: hash algorithm %q, expected \"SHA-256\"", what, p.HashAlgorithm));
  Digest d;
  if (digest != nullptr) {
    d = *digest;
  } else {
    auto read = crypto::HashAndCount(file);
    if (!read) return failed(name, Format("%s: %v", what, read.error()));
    d = {read->Hex, read->Size};
  }
  if (!text::EqualFoldASCII(d.SHA256, p.DocumentHash))
    return failed(name, Format("%s: the file's SHA-256 is %s, the sidecar's %s", what,
                               shortHash(d.SHA256), shortHash(p.DocumentHash)));
  if (d.Size != p.FileSize)
    return failed(
        name, Format("%s: the file has %d bytes, the sidecar says %d", what, d.Size, p.FileSize));
  return ok(name, Format("%s: SHA-256 %s, %d bytes", what, shortHash(d.SHA256), d.Size));
}

// What the format fixes about a proof beyond its signature; empty when it
// holds.
std::string proofShape(const vrfy::Proof& proof, std::string_view type, std::string_view purpose,
                       const std::string& created) {
  if (proof.Type != type) return Format("type %q, expected %q", proof.Type, type);
  if (proof.ProofPurpose != purpose)
    return Format("proofPurpose %q, expected %q", proof.ProofPurpose, purpose);
  if (proof.Created != created)
    return Format("created %q, but the payload was signed at %q", proof.Created, created);
  return {};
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

Check ed25519Proof(const std::string& name, const std::string& what, const vrfy::Proof& proof,
                   std::string_view purpose, const vrfy::VrfyDocument& d, std::string_view message,
                   const didcore::DIDDocument& doc) {
  if (auto why = proofShape(proof, vrfy::kEd25519ProofType, purpose, d.Payload.Timestamp);
      !why.empty())
    return failed(name, Format("%s: %s", what, why));
  auto vm = signerKey(proof, d.DID, doc);
  if (auto* why = std::get_if<std::string>(&vm)) return failed(name, Format("%s: %s", what, *why));
  const auto* method = std::get<const didcore::VerificationMethod*>(vm);
  auto key = didcore::ExtractEd25519PublicKeyFromVM(*method);
  if (!key) return failed(name, Format("%s: %v", what, key.error()));
  const std::string fragment = didcore::Fragment(method->ID);
  if (!crypto::VerifyEd25519(vrfy::BytesOf(std::string(message)), proof.ProofValue, *key))
    return failed(name,
                  Format("%s: the Ed25519 signature does not verify under #%s", what, fragment));
  return ok(name, Format("%s: Ed25519, #%s", what, fragment));
}

// Whether a method of the document is an ML-DSA-44 key: by its type, or by
// the size of its key.
bool isPQKey(const didcore::VerificationMethod& vm) {
  if (text::ToLowerASCII(vm.Type).find("mldsa") != std::string::npos) return true;
  auto key = encoding::MultibaseDecode(vm.PublicKeyMultibase);
  return key && key->size() == mldsa::kPublicKeySize;
}

bool listsPQKey(const didcore::DIDDocument& doc) {
  if (!doc.VerificationMethod) return false;
  return std::any_of(doc.VerificationMethod->begin(), doc.VerificationMethod->end(), isPQKey);
}

Check mldsaProof(const vrfy::VrfyDocument& d, std::string_view manifest,
                 const didcore::DIDDocument& doc, const Policy& policy) {
  const std::string name = "pqManifestProof", what = "post-quantum manifest proof";
  if (!d.PQManifestProof) {
    if (d.Version == "3.0")
      return failed(name, Format("%s: absent, though the version, 3.0, says signed", what));
    if (policy.RequirePQ)
      return failed(name, Format("%s: absent, but the policy requires one", what));
    if (!policy.PQOptional && listsPQKey(doc))
      return failed(name, Format("%s: absent, but the signer's DID document "
                                 "lists an ML-DSA-44 key",
                                 what));
    return {name, Outcome::kAbsent, Format("%s: absent", what)};
  }
  const vrfy::Proof& proof = *d.PQManifestProof;
  if (d.Version != "3.0")
    return failed(name, Format("%s: present, but the version is %q", what, d.Version));
  if (auto why = proofShape(proof, vrfy::kMLDSAProofType, kManifestPurpose, d.Payload.Timestamp);
      !why.empty())
    return failed(name, Format("%s: %s", what, why));
  auto vm = signerKey(proof, d.DID, doc);
  if (auto* why = std::get_if<std::string>(&vm)) return failed(name, Format("%s: %s", what, *why));
  const auto* method = std::get<const didcore::VerificationMethod*>(vm);
  const std::string fragment = didcore::Fragment(method->ID);
  auto key = encoding::MultibaseDecode(method->PublicKeyMultibase);
  if (!key || key->size() != mldsa::kPublicKeySize)
    return failed(name, Format("%s: #%s is not an ML-DSA-44 public key", what, fragment));
  auto sig = encoding::Base64Decode(proof.ProofValue);
  if (!sig || sig->size() != mldsa::kSignatureSize)
    return failed(name, Format("%s: the proof value is not an ML-DSA-44 signature", what));
  if (!mldsa::Verify(*key, vrfy::BytesOf(std::string(manifest)), *sig))
    return failed(name,
                  Format("%s: the ML-DSA-44 signature does not verify under #%s", what, fragment));
  return ok(name, Format("%s: ML-DSA-44, #%s", what, fragment));
}

}  // namespace

size_t Report::Failures() const {
  return static_cast<size_t>(std::count_if(
      Checks.begin(), Checks.end(), [](const Check& c) { return c.Result == Outcome::kFailed; }));
}

Policy PolicyOf(const config::Config* cfg, const PolicyOptions& options) {
  Policy p;
  p.RequirePQ = options.RequirePQ;
  p.PQOptional = options.PQOptional;
  p.Signer = options.Signer;
  if (cfg != nullptr) {
    const std::string mode = config::TSAMode(cfg);
    for (const auto& a : config::TSAAuthorities(cfg)) {
      const std::string did = a.DID.empty() ? config::DIDWebForURL(a.Endpoint) : a.DID;
      if (did.empty()) continue;
      p.Trusted.insert(did);
      if (a.Required && mode != "off") p.Required.insert(did);
    }
    for (const auto& d : cfg->tsa().TrustedDIDs) p.Trusted.insert(d);
    p.MinAuthorities = p.Required.size();
    if (mode == "required") p.MinAuthorities = std::max<size_t>(p.MinAuthorities, 1);
  }
  if (options.Timestamps) {
    p.Required.clear();
    p.MinAuthorities = static_cast<size_t>(std::max<int64_t>(0, *options.Timestamps));
  }
  return p;
}

Verifier::Verifier(cache::Cache snapshots, http::TLSRoots roots, Policy policy)
    : snapshots_(std::move(snapshots)),
      roots_(std::move(roots)),
      resolver_(didcore::RunResolver(snapshots_, roots_)),
      policy_(std::move(policy)) {}

Report Verifier::VerifyFile(const std::string& file, const std::string& sidecar) const {
  return verify({file, sidecar, {}, {}}, ReadStrict(sidecar), nullptr);
}

Report Verifier::VerifyText(const std::string& file, const std::string& sidecar,
                            std::string_view text, const Digest& digest) const {
  return verify({file, sidecar, {}, {}}, DecodeStrict(text), &digest);
}

Report Verifier::verify(Report report, const errors::Result<vrfy::VrfyDocument>& read,
                        const Digest* digest) const {
  std::vector<Check>& checks = report.Checks;
  if (!read) {
    checks.push_back(failed("sidecar", Format("sidecar: %v", read.error())));
    return report;
  }
  const vrfy::VrfyDocument& d = *read;
  report.Signer = d.DID;
  // Each token may name a host to ask; a sidecar's author must not make the
  // verifier ask thousands of them.
  if (d.TimestampProofs.size() > kMaxTimestamps) {
    checks.push_back(failed("sidecar", Format("sidecar: %d timestamp tokens, at most %d",
                                              d.TimestampProofs.size(), kMaxTimestamps)));
    return report;
  }
  checks.push_back(digestAndSize(digest, report.File, d.Payload));

  const std::string& signer = d.DID;
  std::optional<didcore::DIDDocument> doc;
  if (d.Type != vrfy::kDocumentType) {
    checks.push_back(
        failed("type", Format("document type %q, expected %q", d.Type, vrfy::kDocumentType)));
  }
  if (d.Version != "2.0" && d.Version != "3.0") {
    checks.push_back(
        failed("version", Format("version %q, expected \"2.0\" or \"3.0\"", d.Version)));
  }
  if (d.Payload.DID != signer) {
    checks.push_back(failed(
        "signer", Format("signer: the payload names %s, the sidecar %s", d.Payload.DID, signer)));
  } else if (!policy_.Signer.empty() && signer != policy_.Signer) {
    checks.push_back(failed("signer", Format("signer: %s, expected %s", signer, policy_.Signer)));
  } else if (auto r = didcore::ResolveDID(snapshots_, signer, roots_); !r) {
    checks.push_back(failed("signerDocument", Format("signer's DID document: %v", r.error())));
  } else {
    checks.push_back(
        ok("signerDocument", Format("signer's DID document: %s, from %s", signer, r->Source)));
    doc = std::move(r->Document);
  }

  auto payload = vrfy::CanonicalizeJSON(d.Payload);
  auto manifest = vrfy::CanonicalizeJSON(vrfy::ManifestOf(d));
  if (!payload || !manifest) {
    checks.push_back(
        failed("canonicalForm",
               Format("canonical form: %v", !payload ? payload.error() : manifest.error())));
  } else if (doc) {
    checks.push_back(
        ed25519Proof("payloadProof", "payload proof", d.Proof, kPayloadPurpose, d, *payload, *doc));
    checks.push_back(ed25519Proof("manifestProof", "manifest proof", d.ManifestProof,
                                  kManifestPurpose, d, *manifest, *doc));
    checks.push_back(mldsaProof(d, *manifest, *doc, policy_));
  }

  // Each authority counts once, however many of its tokens the sidecar lists.
  std::map<std::string, size_t> counted;  // authority -> first timestamp that holds
  for (size_t i = 0; i < d.TimestampProofs.size(); ++i) {
    const vrfy::TimestampProof& token = d.TimestampProofs[i];
    const std::string name = "timestamp", what = Format("timestamp %d", i + 1);
    const std::string authority = controllerOf(token.VerificationMethod);
    // Before anything else: a token of an authority that does not count is
    // not worth checking, and the sidecar's author chose the host its DID
    // names, which would learn when and where the file is checked.
    if (!policy_.Trusted.contains(authority)) {
      checks.push_back({name, Outcome::kNotCounted,
                        Format("%s: %s from %s; %s is not an authority config.json names, not "
                               "counted (not checked)",
                               what, token.Time, authority, authority)});
      continue;
    }
    if (token.Type != timestamp::kTokenType) {
      checks.push_back(failed(
          name, Format("%s: type %q, expected %q", what, token.Type, timestamp::kTokenType)));
      continue;
    }
    if (token.ProofPurpose != kTimestampPurpose) {
      checks.push_back(failed(name, Format("%s: proofPurpose %q, expected %q", what,
                                           token.ProofPurpose, kTimestampPurpose)));
      continue;
    }
    auto time = timestamp::VerifyTimestamp(token, d.ManifestProof.ProofValue, resolver_);
    if (!time) {
      checks.push_back(failed(name, Format("%s (%s): %v", what, token.Time, time.error())));
      continue;
    }
    const std::string held = Format("%s: %s from %s, key #%s", what, token.Time, authority,
                                    didcore::Fragment(token.VerificationMethod));
    if (auto it = counted.find(authority); it != counted.end()) {
      checks.push_back(
          {name, Outcome::kNotCounted,
           Format("%s; the same authority as timestamp %d, counted once", held, it->second)});
    } else {
      counted.emplace(authority, i + 1);
      checks.push_back(ok(name, held));
    }
  }

  std::vector<std::string> missing;
  for (const std::string& r : policy_.Required)
    if (!counted.contains(r)) missing.push_back(r);
  const std::string name = "timestamps";
  if (!missing.empty()) {
    checks.push_back(failed(name, Format("timestamps: no valid token from the required "
                                         "authority %s",
                                         joined(missing))));
  } else if (counted.size() < policy_.MinAuthorities) {
    checks.push_back(failed(
        name, Format("timestamps: %d distinct trusted authorit%s, %d required", counted.size(),
                     counted.size() == 1 ? "y" : "ies", policy_.MinAuthorities)));
  } else if (d.TimestampProofs.empty()) {
    checks.push_back({name, Outcome::kAbsent, "timestamps: none"});
  } else if (policy_.MinAuthorities > 0) {
    checks.push_back(
        ok(name, Format("timestamps: %d distinct trusted authorit%s, %d required", counted.size(),
                        counted.size() == 1 ? "y" : "ies", policy_.MinAuthorities)));
  }
  return report;
}

}  // namespace sealwick::verifier
