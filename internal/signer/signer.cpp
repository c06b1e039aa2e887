// SPDX-License-Identifier: Apache-2.0
// Building a Signer from the configuration and signing one file. The
// sidecar path is always the caller's path plus ".vrfy", whatever name is
// recorded inside; a file that fails at any step gets no new sidecar.
#include "signer/signer.h"

#include <openssl/crypto.h>

#include "cache/cache.h"
#include "config/config.h"
#include "config/tsa.h"
#include "didcore/resolve.h"
#include "fileio/fileio.h"
#include "pemio/pemio.h"
#include "text/format.h"
#include "text/rfc3339.h"

namespace sealwick::signer {
namespace {

// A key that is absent gives an empty string, so a caller can't tell a missing header from an
// empty one.
std::string emailField(const std::map<std::string, std::string>& fields, const char* key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace

// The pool is held by shared_ptr, so copies of the settings share the same workers instead of
// starting their own.
TimestampSettings TimestampSettingsOf(const config::Config& config, timestamp::DIDResolver resolver,
                                      http::TLSRoots roots) {
  return TimestampSettings{config::TSAAuthorities(&config), timestamp::PolicyOf(&config),
                           std::move(resolver),
                           std::make_shared<timestamp::Pool>(std::move(roots))};
}

// OPENSSL_cleanse is used because a plain memset just before the memory is freed may be optimised
// away.
Signer::~Signer() {
  if (!pqPrivateKey_.empty()) OPENSSL_cleanse(pqPrivateKey_.data(), pqPrivateKey_.size());
}

errors::Result<std::unique_ptr<Signer>> New(std::string_view profileName,
                                            const NewOptions& options) {
  const std::string& home = options.Home;
  auto cfg = config::Load(config::ConfigPath(home));
  if (!cfg) return errors::Fail(cfg.error());
  auto profile = config::LoadProfile(*cfg, profileName);
  if (!profile) return errors::Fail(profile.error());
  const config::Profile& p = **profile;

  // A null pointer stands for "no passphrase source". Otherwise it points into options, which
  // outlives both key loads below.
  const pemio::PassphraseSource* passphrase = options.Passphrase ? &options.Passphrase : nullptr;
  auto key = pemio::LoadEd25519PrivateKey(p.PrivateKeyPath, passphrase);
  if (!key) return errors::Fail(errors::Wrap(key.error(), "failed to load signing key"));

  // The constructor is private and New is a friend, so std::make_unique could not call it.
  std::unique_ptr<Signer> s(new Signer());
  if (auto open = pemio::ReadableKeyWarning(p.PrivateKeyPath))
    s->warnings_.push_back(std::move(*open));
  // The profile is copied before the configuration is moved on the next line, because p may point
  // into *cfg. From here on only s->profile_ and s->config_ are used.
  s->profile_ = p;
  s->config_ = std::move(*cfg);
  s->privateKey_ = *key;
  if (auto prepared = crypto::Ed25519Key::Prepare(s->privateKey_.bytes); prepared) {
    s->edKey_ = std::move(*prepared);
  }
  // Both the key id and the path must be set; with one of them missing the Signer works without a
  // post-quantum key and no warning is added.
  if (!s->profile_.PQKeyID.empty() && !s->profile_.PQPrivateKeyPath.empty()) {
    auto pq = pemio::LoadPQPrivateKey(s->profile_.PQPrivateKeyPath, passphrase);
    // Unlike the Ed25519 key, whose failure ends New, an unreadable post-quantum key only adds a
    // warning. pqPrivateKey_ and pqKeyID_ then stay empty, which is what CreateDocument tests
    // before passing them on.
    if (!pq) {
      s->warnings_.push_back(
          text::Format("post-quantum key %s could not be read (%v); the documents carry no "
                       "ML-DSA-44 proof",
                       s->profile_.PQPrivateKeyPath, pq.error()));
    } else {
      if (auto open = pemio::ReadableKeyWarning(s->profile_.PQPrivateKeyPath))
        s->warnings_.push_back(std::move(*open));
      s->pqPrivateKey_ = std::move(*pq);
      s->pqKeyID_ = s->profile_.PQKeyID;
      // Prepared from the member, so it has to follow the move above. If preparing fails, the
      // bytes and the id stay set while pqKey_ is null, and CreateDocument hands all three on as
      // they are.
      if (auto prepared = crypto::PrepareMLDSA44(s->pqPrivateKey_); prepared) {
        s->pqKey_ = std::move(*prepared);
      }
    }
  }
  // Checked while the Signer is built, so a run with such an authority stops before any file is
  // signed. One authority without a DID is enough to refuse the whole configuration.
  if (!options.NoTimestamp && config::TSAMode(&s->config_) != "off") {
    for (const config::TSAAuthority& a : config::TSAAuthorities(&s->config_)) {
      if (a.DID.empty())
        return errors::Fail(errors::Newf(
            "timestamp authority %q has no DID: none is configured and none can be derived "
            "from the endpoint",
            a.Endpoint));
    }
  }
  s->mimeTypes_ = MIMETypes::Load(options.MIMETypesFile);
  // The option already defaults to text::Now; the fallback covers a caller who set an empty
  // function, which would throw when called.
  s->now_ = options.Now ? options.Now : text::Now;
  // The cache in the home and the run's resolver are set up only when the caller brought no
  // resolver. The roots go both to that resolver and to the timestamp pool.
  s->timestamps_ = TimestampSettingsOf(
      s->config_,
      options.Resolver
          ? options.Resolver
          : didcore::RunResolver(cache::Cache::InHome(home, options.CacheMaxAge), options.Roots),
      options.Roots);
  return s;
}

errors::Result<vrfy::VrfyDocument> Signer::CreateDocument(const fileio::FileAt& file,
                                                          const SignOptions& options) const {
  const std::string& path = file.Path;
  // Digest and size from one read: a file that grows or is replaced
  // meanwhile fails rather than get a size that is not its digest's.
  auto content = crypto::HashAndCount(file.Parent, file.Name);
  if (!content) return errors::Fail(content.error());

  vrfy::CreateParams params;
  params.DID = DID();
  params.KeyID = KeyID();
  params.PrivateKey = privateKey_;
  // Borrowed pointer: the Signer keeps the prepared key alive for the length of the call. It is
  // null when New could not prepare the key.
  params.EdKey = edKey_.get();
  params.DocumentHash = std::move(content->Hex);
  params.FileName = recordedName(path, options.RecordedName);
  params.FileSize = content->Size;
  // The type follows the recorded name, not the path, so FileName has to be set first. A file at
  // "tmp.bin" recorded as "report.pdf" is looked up as "report.pdf".
  params.MimeType = mimeTypes_.Detect(params.FileName);
  params.Timestamp = text::FormatMicros(now_());
  params.Reason = options.Reason;
  params.Location = options.Location;
  if (options.EmailFields) {
    params.SourceEmail = emailField(*options.EmailFields, "source_email");
    params.Subject = emailField(*options.EmailFields, "subject");
    params.ToRecipients = emailField(*options.EmailFields, "to_recipients");
    params.CcRecipients = emailField(*options.EmailFields, "cc_recipients");
  }
  if (!pqPrivateKey_.empty() && !pqKeyID_.empty()) {
    params.PQKeyID = pqKeyID_;
    params.PQPrivateKey = pqPrivateKey_;
    params.PQKey = pqKey_.get();
  }

  return vrfy::Create(params);
}

// "docs/a.pdf" gives the directory "docs/" and the name "a.pdf.vrfy"; the old extension stays.
fileio::DirAndName sidecarOf(const std::string& path) {
  fileio::DirAndName at = fileio::SplitDir(path);
  at.Name += ".vrfy";
  return at;
}

errors::Result<fileio::AtomicWriter> stageSidecar(const vrfy::VrfyDocument& doc,
                                                  const fileio::FileAt& file) {
  // A path is written as given: cleaning it could change where ".." leads.
  if (!file.Parent.IsOpen()) {
    const fileio::DirAndName target = sidecarOf(file.Path);
    return vrfy::Stage(doc, target.Dir, target.Name);
  }
  // With an open parent the sidecar is staged through that directory, so it lands where the file
  // was listed even if the path leads elsewhere by now.
  return vrfy::Stage(doc, file.Parent, file.Name + ".vrfy");
}

errors::Status addTrustedTimestamps(const TimestampSettings& settings, vrfy::VrfyDocument& doc,
                                    SignResult& result, const SignOptions& options) {
  // Recorded before any request, so the result names the authorities even when the step fails or
  // no token comes back.
  for (const auto& a : settings.Authorities) result.TSAEndpoints.push_back(a.Endpoint);
  result.TSAEndpoint =
      settings.Authorities.empty() ? std::string() : settings.Authorities.front().Endpoint;

  // The shared settings are const and serve other files too, so this file's flags go into a copy
  // of the policy.
  timestamp::Policy policy = settings.Policy;
  policy.Skip = options.NoTimestamp;
  policy.Require = options.RequireTimestamp;
  // The tokens are requested over the manifest proof's value, so the document must already be
  // signed when this step runs.
  auto stamps =
      timestamp::RequestTimestamps(settings.Authorities, policy, doc.ManifestProof.ProofValue,
                                   settings.Resolver, *settings.Pool);
  if (!stamps) return errors::Fail(stamps.error());
  // Taken over before the return below, since the reason matters most when there are no tokens.
  result.TimestampSkipped = std::move(stamps->Skipped);
  if (stamps->Tokens.empty()) return {};
  // Tokens are appended after proofs the document already has. They are copied here and at the
  // next assignment because the vector is moved into the result afterwards.
  doc.TimestampProofs.insert(doc.TimestampProofs.end(), stamps->Tokens.begin(),
                             stamps->Tokens.end());
  result.Timestamp = stamps->Tokens.front();
  result.Timestamps = std::move(stamps->Tokens);
  result.TimestampWarnings = std::move(stamps->Warnings);
  return {};
}

}  // namespace sealwick::signer
