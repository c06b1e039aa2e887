// The signer: one signing profile and its keys, turning document files into
// .vrfy sidecars one call at a time. New loads the configuration and the
// keys once; SignWithResult hashes a file, gathers its facts, builds and
// signs the document, has trusted timestamps added and writes the sidecar
// beside the file. A Signer cannot be changed after New.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.h"
#include "crypto/sign.h"
#include "errors/errors.h"
#include "fileio/fileio.h"
#include "signer/fileinfo.h"
#include "timestamp/timestamp.h"
#include "vrfy/document.h"

namespace sealwick::signer {

struct SignOptions {
  std::string Reason;
  std::string Location;
  // Header values of the e-mail a document came from: "source_email",
  // "subject", "to_recipients", "cc_recipients".
  std::optional<std::map<std::string, std::string>> EmailFields;
  std::string RecordedName;  // recorded instead of the path's own name
  bool NoTimestamp = false;
  bool RequireTimestamp = false;
};

struct SignResult {
  std::string VrfyPath;
  std::vector<vrfy::TimestampProof> Timestamps;
  std::optional<vrfy::TimestampProof> Timestamp;
  std::string TimestampSkipped;
  std::vector<std::string> TimestampWarnings;
  std::vector<std::string> TSAEndpoints;
  std::string TSAEndpoint;
};

// What the timestamping step uses: the authorities and policy of the
// configuration, how authority DIDs are resolved, and the bound on requests
// in flight to each authority that all files signed with these settings share.
struct TimestampSettings {
  std::vector<config::TSAAuthority> Authorities;  // never empty
  timestamp::Policy Policy;
  timestamp::DIDResolver Resolver;
  std::shared_ptr<timestamp::InFlightLimit> Limit;
};

// The settings a configuration gives, with that resolver and a limit of
// timestamp::kRequestsPerAuthority.
TimestampSettings TimestampSettingsOf(const config::Config& config,
                                      timestamp::DIDResolver resolver);

// Where New finds what it needs besides config.json's content.
struct NewOptions {
  // The configuration home; empty: config::SealwickDir().
  std::string Home;
  // Resolves the DIDs of timestamp authorities; empty: ResolveDID over the
  // snapshot cache of the home, once per DID for the Signer's lifetime
  // (didcore::RunResolver).
  timestamp::DIDResolver Resolver;
  // The system's registry of content types; empty: the built-in table alone.
  std::string MIMETypesFile = std::string(kSystemMIMETypes);
};

class Signer;

// Loads config.json from the configuration home, chooses the profile (a
// name, an e-mail address, a key id, or empty for the active profile) and
// loads its keys. A post-quantum key that can't be read is left out (its
// documents are then version 2.0) and noted in Warnings().
errors::Result<std::unique_ptr<Signer>> New(std::string_view profile,
                                            const NewOptions& options = {});

class Signer {
 public:
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;
  ~Signer();

  errors::Result<SignResult> SignWithResult(const std::string& path,
                                            const SignOptions& options) const;
  // The same for a file named through its directory's handle: it is read,
  // and its sidecar written, in that directory whatever its path names by
  // then.
  errors::Result<SignResult> SignWithResult(const fileio::FileAt& file,
                                            const SignOptions& options) const;
  // The first steps of SignWithResult: the file hashed and examined, its
  // document built and signed; no timestamps, nothing written.
  errors::Result<vrfy::VrfyDocument> CreateDocument(const std::string& path,
                                                    const SignOptions& options) const;
  errors::Result<vrfy::VrfyDocument> CreateDocument(const fileio::FileAt& file,
                                                    const SignOptions& options) const;
  // SignWithResult with only a reason and a location.
  errors::Status Sign(const std::string& path, const std::string& reason,
                      const std::string& location) const;

  const config::Config& Config() const { return config_; }
  const config::Profile& Profile() const { return profile_; }
  const std::string& DID() const { return profile_.DID; }
  const std::string& KeyID() const { return profile_.KeyID; }
  // Empty without a usable post-quantum key.
  const std::string& PQKeyID() const { return pqKeyID_; }
  const TimestampSettings& Timestamps() const { return timestamps_; }
  // What New found that weakens the documents or the keys' safety (a
  // post-quantum key that could not be read, a key file others may read),
  // to be told once per run.
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  friend errors::Result<std::unique_ptr<Signer>> New(std::string_view, const NewOptions&);
  Signer() = default;

  config::Config config_;
  config::Profile profile_;
  crypto::Ed25519PrivateKey privateKey_;
  // privateKey_ prepared once for the whole run; null when that failed (each
  // file then fails with the reason).
  std::shared_ptr<const crypto::Ed25519Key> edKey_;
  std::vector<uint8_t> pqPrivateKey_;  // empty without a post-quantum key
  std::string pqKeyID_;
  // pqPrivateKey_ prepared once for the whole run; null when it does not
  // decode (each file then fails with the reason).
  std::shared_ptr<const crypto::MLDSA44Key> pqKey_;
  MIMETypes mimeTypes_;
  TimestampSettings timestamps_;
  std::vector<std::string> warnings_;
};

// The timestamping step between signing and writing: fills the result's
// authority fields and, as configured, adds tokens to the document. An error
// fails the file (no sidecar is written).
errors::Status addTrustedTimestamps(const TimestampSettings& settings, vrfy::VrfyDocument& doc,
                                    SignResult& result, const SignOptions& options);

// Where the sidecar of the document at path goes: the directory part of path
// exactly as given (with its final "/", or empty) and the file name with
// ".vrfy" appended. Every sidecar is written through this pair.
fileio::DirAndName sidecarOf(const std::string& path);

// The document written to a temporary file beside its target, to be
// committed alone or with others.
errors::Result<fileio::AtomicWriter> stageSidecar(const vrfy::VrfyDocument& doc,
                                                  const fileio::FileAt& file);

}  // namespace sealwick::signer
