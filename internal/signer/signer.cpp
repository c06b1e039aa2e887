// Building a Signer from the configuration and signing one file. The
// sidecar path is always the caller's path plus ".vrfy", whatever name is
// recorded inside; a file that fails at any step gets no new sidecar.
#include "signer/signer.h"

#include <openssl/crypto.h>

#include "config/config.h"
#include "pemio/pemio.h"

namespace sealwick::signer {
namespace {

std::string emailField(const std::map<std::string, std::string>& fields, const char* key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace

Signer::~Signer() {
  if (!PQPrivateKey.empty()) OPENSSL_cleanse(PQPrivateKey.data(), PQPrivateKey.size());
}

errors::Result<std::unique_ptr<Signer>> New(std::string_view profileName) {
  auto cfg = config::Load(config::ConfigPath());
  if (!cfg) return errors::Fail(cfg.error());
  auto profile = config::LoadProfile(*cfg, profileName);
  if (!profile) return errors::Fail(profile.error());
  const config::Profile& p = **profile;

  auto key = pemio::LoadEd25519PrivateKey(p.PrivateKeyPath);
  if (!key) return errors::Fail(errors::Wrap(key.error(), "failed to load signing key"));

  auto s = std::make_unique<Signer>();
  s->Profile = p;
  s->Config = std::move(*cfg);
  s->PrivateKey = *key;
  s->DID = s->Profile.DID;
  s->KeyID = s->Profile.KeyID;
  if (!s->Profile.PQKeyID.empty() && !s->Profile.PQPrivateKeyPath.empty()) {
    auto pq = pemio::LoadPQPrivateKey(s->Profile.PQPrivateKeyPath);
    if (pq) {
      s->PQPrivateKey = std::move(*pq);
      s->PQKeyID = s->Profile.PQKeyID;
      if (auto key = crypto::PrepareMLDSA44(s->PQPrivateKey); key) s->PQKey = std::move(*key);
    }
  }
  return s;
}

errors::Result<SignResult> Signer::SignWithResult(const std::string& path,
                                                  const SignOptions& options) const {
  auto hash = crypto::HashFile(path);
  if (!hash) return errors::Fail(hash.error());
  auto size = statFile(path);
  if (!size) return errors::Fail(errors::Wrap(size.error(), "failed to stat file"));

  vrfy::CreateParams params;
  params.DID = DID;
  params.KeyID = KeyID;
  params.PrivateKey = PrivateKey;
  params.DocumentHash = std::move(*hash);
  params.FileName = recordedName(path, options.RecordedName);
  params.FileSize = *size;
  params.MimeType = detectMIME(params.FileName);
  params.Timestamp = formatTimestamp(std::chrono::system_clock::now());
  params.Reason = options.Reason;
  params.Location = options.Location;
  if (options.EmailFields) {
    params.SourceEmail = emailField(*options.EmailFields, "source_email");
    params.Subject = emailField(*options.EmailFields, "subject");
    params.ToRecipients = emailField(*options.EmailFields, "to_recipients");
    params.CcRecipients = emailField(*options.EmailFields, "cc_recipients");
  }
  if (!PQPrivateKey.empty() && !PQKeyID.empty()) {
    params.PQKeyID = PQKeyID;
    params.PQPrivateKey = PQPrivateKey;
    params.PQKey = PQKey.get();
  }

  auto doc = vrfy::Create(params);
  if (!doc) return errors::Fail(doc.error());

  SignResult result;
  if (auto st = addTrustedTimestamps(*this, *doc, result, options); !st) {
    return errors::Fail(st.error());
  }

  std::string vrfyPath = path + ".vrfy";
  if (auto st = vrfy::Write(*doc, vrfyPath); !st) return errors::Fail(st.error());
  result.VrfyPath = std::move(vrfyPath);
  return result;
}

errors::Status Signer::Sign(const std::string& path, const std::string& reason,
                            const std::string& location) const {
  SignOptions options;
  options.Reason = reason;
  options.Location = location;
  auto result = SignWithResult(path, options);
  if (!result) return errors::Fail(result.error());
  return {};
}

}  // namespace sealwick::signer
