// SPDX-License-Identifier: Apache-2.0
// The checks of one sidecar, in the order they are reported: the sidecar,
// the file's digest and size, the signer, the signer's DID document, the
// three proofs, each timestamp token, and the timestamp policy.
#include "verifier/verifier.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "config/tsa.h"
#include "crypto/sign.h"
#include "crypto/verify.h"
#include "didcore/history.h"
#include "didcore/keys.h"
#include "encoding/base64.h"
#include "encoding/multibase.h"
#include "mldsa/mldsa.h"
#include "sync/inorder.h"
#include "text/duration.h"
#include "text/format.h"
#include "text/strings.h"
#include "timestamp/timestamp.h"
#include "vrfy/canonical.h"

namespace sealwick::verifier {
namespace {

using text::Format;

// More files in flight gain nothing once every core is busy.
constexpr size_t kMaxFilesInFlight = 64;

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

// What trusted time says about the sidecar: the times of the counted tokens.
struct TrustedTimes {
  std::vector<text::Instant> Times;
  std::vector<std::string> Texts;  // each time as its token gives it

  // Whether a counted token lies in [from, until).
  bool Within(text::Instant from, text::Instant until) const {
    return std::any_of(Times.begin(), Times.end(),
                       [&](const text::Instant& t) { return from <= t && t < until; });
  }
};

std::string retired(std::string_view fragment, std::string_view at) {
  return Format(
      "key #%s was retired at %s and no trusted timestamp shows the document was "
      "signed before",
      fragment, at);
}

// The verification method a proof names, when it belongs to the signer's
// document, is one of its keys for that relationship and was in force when
// trusted time shows the document existed; the failure text otherwise. A
// current key must be referenced by the relationship; a retired one (only
// in keyHistory) cannot be and counts only with a trusted token inside its
// window. The signer's `created` never widens a window.
std::variant<const didcore::VerificationMethod*, std::string> signerKey(
    const vrfy::Proof& proof, const std::string& signer, const didcore::DIDDocument& doc,
    std::string_view relationship, const TrustedTimes& trusted, text::Instant now) {
  const std::string fragment = didcore::Fragment(proof.VerificationMethod);
  if (controllerOf(proof.VerificationMethod) != signer)
    return Format("made with %q, not a key of the signer %s", proof.VerificationMethod, signer);
  static const text::Instant floor = *text::ParseRFC3339(didcore::kHistoryFloor);
  if (doc.VerificationMethod) {
    for (const didcore::VerificationMethod& vm : *doc.VerificationMethod) {
      if (didcore::Fragment(vm.ID) != fragment) continue;
      // A document claimed to be signed before the key existed is refused,
      // as ever; the claim can only narrow.
      auto at = text::ParseRFC3339(proof.Created);
      auto created = text::ParseRFC3339(vm.Created);
      if (at && created && *at < *created) break;
      const auto& refs = relationship == kPayloadPurpose ? doc.AssertionMethod : doc.Authentication;
      if (!didcore::References(doc, refs, fragment))
        return Format("key #%s is not referenced by the signer's %s", fragment, relationship);
      if (!vm.Deactivated.empty()) {
        auto until = text::ParseRFC3339(vm.Deactivated);
        if (!until)
          return Format("key #%s has a deactivated time %q that is not a time", fragment,
                        vm.Deactivated);
        if (*until <= now && !trusted.Within(created ? *created : floor, *until))
          return retired(fragment, vm.Deactivated);
      }
      return &vm;
    }
  }
  std::string retiredAt;
  if (doc.KeyHistory) {
    for (const didcore::VerificationMethod& vm : *doc.KeyHistory) {
      if (didcore::Fragment(vm.ID) != fragment) continue;
      auto until = text::ParseRFC3339(vm.Deactivated);
      if (!until) continue;
      text::Instant from = floor;
      if (auto created = text::ParseRFC3339(vm.Created)) from = *created;
      if (trusted.Within(from, *until)) return &vm;
      if (retiredAt.empty()) retiredAt = vm.Deactivated;
    }
  }
  if (!retiredAt.empty()) return retired(fragment, retiredAt);
  return Format("the signer's document has no key #%s valid at %s", fragment, proof.Created);
}

Check ed25519Proof(const std::string& name, const std::string& what, const vrfy::Proof& proof,
                   std::string_view purpose, const vrfy::VrfyDocument& d, std::string_view message,
                   const didcore::DIDDocument& doc, const TrustedTimes& trusted,
                   text::Instant now) {
  if (auto why = proofShape(proof, vrfy::kEd25519ProofType, purpose, d.Payload.Timestamp);
      !why.empty())
    return failed(name, Format("%s: %s", what, why));
  auto vm = signerKey(proof, d.DID, doc, purpose, trusted, now);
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
                 const didcore::DIDDocument& doc, const Policy& policy, const TrustedTimes& trusted,
                 text::Instant now) {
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
  auto vm = signerKey(proof, d.DID, doc, kManifestPurpose, trusted, now);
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
  p.MaxDrift = config::TSAMaxDrift(cfg);
  if (!options.Signers.empty()) {
    p.Signers = options.Signers;
    p.SignersFrom = "--signer";
  } else if (cfg != nullptr && !cfg->TrustedSigners.empty()) {
    p.Signers = cfg->TrustedSigners;
    p.SignersFrom = "trustedSigners";
  }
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

// The documents of a run: each DID resolved once, by the first caller that
// asks; callers that ask meanwhile wait for that outcome.
struct Verifier::Documents {
  Documents(cache::Cache s, http::TLSRoots r) : snapshots(std::move(s)), roots(std::move(r)) {}

  // The reference stays valid as long as this: entries are never removed.
  const errors::Result<didcore::Resolution>& Resolve(const std::string& did) {
    std::unique_lock lock(mu);
    auto [it, fresh] = byDID.try_emplace(did);
    if (!fresh) {
      done.wait(lock, [&] { return it->second.has_value(); });
      return *it->second;
    }
    lock.unlock();
    auto resolved = didcore::ResolveDID(snapshots, did, roots);
    lock.lock();
    it->second.emplace(std::move(resolved));
    done.notify_all();
    return *it->second;
  }

  const cache::Cache snapshots;
  const http::TLSRoots roots;
  std::mutex mu;
  std::condition_variable done;
  std::map<std::string, std::optional<errors::Result<didcore::Resolution>>, std::less<>> byDID;
};

Verifier::Verifier(cache::Cache snapshots, http::TLSRoots roots, Policy policy)
    : documents_(std::make_shared<Documents>(std::move(snapshots), std::move(roots))),
      resolver_(
          [documents = documents_](const std::string& did) -> errors::Result<didcore::DIDDocument> {
            const auto& r = documents->Resolve(did);
            if (!r) return errors::Fail(r.error());
            return r->Document;
          }),
      policy_(std::move(policy)) {}

Report Verifier::VerifyFile(const std::string& file, const std::string& sidecar) const {
  return verify({file, sidecar, {}, false, {}}, ReadStrict(sidecar), nullptr);
}

Report Verifier::VerifyText(const std::string& file, const std::string& sidecar,
                            std::string_view text, const Digest& digest) const {
  return verify({file, sidecar, {}, false, {}}, DecodeStrict(text), &digest);
}

void Verifier::VerifyAll(std::span<const Target> targets, size_t filesInFlight,
                         const std::function<void(size_t, const Report&)>& report) const {
  if (filesInFlight == 0)
    filesInFlight = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxFilesInFlight);
  sync::InOrder<Report>(
      targets.size(), filesInFlight,
      [&](size_t i) { return VerifyFile(targets[i].File, targets[i].Sidecar); },
      [&](size_t i, Report& r) { report(i, r); });
}

namespace {

// The signer against the trusted signers: a check, and whether a list
// applied and held it.
std::pair<Check, bool> signerCheck(const vrfy::VrfyDocument& d, const Policy& policy) {
  const std::string& signer = d.DID;
  if (policy.Signers.empty())
    return {{"signer", Outcome::kAbsent,
             Format("signer: %s (not pinned: pin with --signer or trustedSigners)", signer)},
            false};
  const std::string key = didcore::Fragment(d.Proof.VerificationMethod);
  bool named = false;
  for (std::string_view pin : policy.Signers) {
    const size_t hash = pin.find('#');
    if (pin.substr(0, hash) != signer) continue;
    named = true;
    if (hash == std::string_view::npos || pin.substr(hash + 1) == key)
      return {ok("signer", Format("signer: %s (pinned by %s)", signer, policy.SignersFrom)), true};
  }
  if (named)
    return {failed("signer", Format("signer %s is not trusted with key #%s", signer, key)), false};
  return {failed("signer", Format("signer %s is not trusted", signer)), false};
}

}  // namespace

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
  const didcore::DIDDocument* doc = nullptr;
  std::optional<Check> pinLine;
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
  } else if (auto [check, pinned] = signerCheck(d, policy_); check.Result == Outcome::kFailed) {
    // An untrusted signer's host does not learn that the file is checked.
    checks.push_back(std::move(check));
  } else {
    // Reported last, after the checks that were there before it.
    pinLine = std::move(check);
    report.Pinned = pinned;
    if (const auto& r = documents_->Resolve(signer); !r) {
      checks.push_back(failed("signerDocument", Format("signer's DID document: %v", r.error())));
    } else {
      checks.push_back(
          ok("signerDocument", Format("signer's DID document: %s, from %s", signer, r->Source)));
      doc = &r->Document;
    }
  }

  // The tokens first: they are what shows when the document existed. They
  // are reported after the proofs.
  std::vector<Check> stamps;
  TrustedTimes trusted;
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
      stamps.push_back({name, Outcome::kNotCounted,
                        Format("%s: %s from %s; %s is not an authority config.json names, not "
                               "counted (not checked)",
                               what, token.Time, authority, authority)});
      continue;
    }
    if (token.Type != timestamp::kTokenType) {
      stamps.push_back(failed(
          name, Format("%s: type %q, expected %q", what, token.Type, timestamp::kTokenType)));
      continue;
    }
    if (token.ProofPurpose != kTimestampPurpose) {
      stamps.push_back(failed(name, Format("%s: proofPurpose %q, expected %q", what,
                                           token.ProofPurpose, kTimestampPurpose)));
      continue;
    }
    auto time = timestamp::VerifyTimestamp(token, d.ManifestProof.ProofValue, resolver_);
    if (!time) {
      stamps.push_back(failed(name, Format("%s (%s): %v", what, token.Time, time.error())));
      continue;
    }
    // The key that signed it, current, must be one the authority asserts
    // with; a retired one was judged at the token's time already.
    const std::string fragment = didcore::Fragment(token.VerificationMethod);
    if (const auto& r = documents_->Resolve(authority); r) {
      const didcore::DIDDocument& adoc = r->Document;
      const didcore::VerificationMethod* vm =
          didcore::FindKeyForTimestamp(adoc, fragment, token.Time);
      const bool current = vm != nullptr && adoc.VerificationMethod &&
                           vm >= adoc.VerificationMethod->data() &&
                           vm < adoc.VerificationMethod->data() + adoc.VerificationMethod->size();
      if (current && !didcore::References(adoc, adoc.AssertionMethod, fragment)) {
        stamps.push_back(
            failed(name, Format("%s (%s): key #%s is not referenced by the authority's %s", what,
                                token.Time, fragment, kTimestampPurpose)));
        continue;
      }
    }
    const std::string held =
        Format("%s: %s from %s, key #%s", what, token.Time, authority, fragment);
    if (auto it = counted.find(authority); it != counted.end()) {
      stamps.push_back(
          {name, Outcome::kNotCounted,
           Format("%s; the same authority as timestamp %d, counted once", held, it->second)});
    } else {
      counted.emplace(authority, i + 1);
      trusted.Times.push_back(*time);
      trusted.Texts.push_back(token.Time);
      stamps.push_back(ok(name, held));
    }
  }

  auto payload = vrfy::CanonicalizeJSON(d.Payload);
  auto manifest = vrfy::CanonicalizeJSON(vrfy::ManifestOf(d));
  const text::Instant now = text::Now();
  if (!payload || !manifest) {
    checks.push_back(
        failed("canonicalForm",
               Format("canonical form: %v", !payload ? payload.error() : manifest.error())));
  } else if (doc != nullptr) {
    checks.push_back(ed25519Proof("payloadProof", "payload proof", d.Proof, kPayloadPurpose, d,
                                  *payload, *doc, trusted, now));
    checks.push_back(ed25519Proof("manifestProof", "manifest proof", d.ManifestProof,
                                  kManifestPurpose, d, *manifest, *doc, trusted, now));
    checks.push_back(mldsaProof(d, *manifest, *doc, policy_, trusted, now));
  }

  // The signer's time is a claim: it must be one, and trusted time bounds it.
  if (auto created = text::ParseRFC3339(d.Payload.Timestamp); !created) {
    checks.push_back(failed("created", Format("created: %q is not a time", d.Payload.Timestamp)));
  } else if (!trusted.Times.empty()) {
    const size_t first = static_cast<size_t>(
        std::min_element(trusted.Times.begin(), trusted.Times.end()) - trusted.Times.begin());
    if (text::Sub(*created, trusted.Times[first]) > policy_.MaxDrift)
      checks.push_back(failed(
          "created", Format("created: %s is later than the earliest trusted timestamp, %s, by "
                            "more than %s",
                            d.Payload.Timestamp, trusted.Texts[first],
                            text::FormatDuration(policy_.MaxDrift))));
  }

  for (Check& c : stamps) checks.push_back(std::move(c));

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
  if (pinLine) checks.push_back(std::move(*pinLine));
  return report;
}

}  // namespace sealwick::verifier
