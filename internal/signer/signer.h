// SPDX-License-Identifier: Apache-2.0
// The signer: one signing profile and its keys. New loads the configuration
// and the keys once; CreateDocument hashes a file, gathers its facts and
// builds and signs its document; the batch (batch.h) carries each file on
// through its trusted timestamps to the sidecar beside it. A Signer cannot
// be changed after New.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache.h"
#include "config/types.h"
#include "crypto/sign.h"
#include "errors/errors.h"
#include "fileio/fileio.h"
#include "pemio/protect.h"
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
// configuration, how authority DIDs are resolved, and the workers that carry
// the requests of every file signed with these settings.
struct TimestampSettings {
  std::vector<config::TSAAuthority> Authorities;  // never empty
  timestamp::Policy Policy;
  timestamp::DIDResolver Resolver;
  std::shared_ptr<timestamp::Pool> Pool;
};

// The settings a configuration gives, with that resolver and a pool of
// timestamp::kRequestsPerAuthority workers per authority whose servers are
// checked against roots.
TimestampSettings TimestampSettingsOf(const config::Config& config, timestamp::DIDResolver resolver,
                                      http::TLSRoots roots);

// Where New finds what it needs besides config.json's content: what a
// program reads from its environment at start, and the seams tests replace.
struct NewOptions {
  // The configuration home (config::SealwickDir).
  std::string Home;
  // Where the passphrase of a protected key file comes from; none: such a
  // file is refused by its block type.
  pemio::PassphraseSource Passphrase;
  // How old a snapshot of a DID document may be when the network fails, and
  // how long a fetched one serves the run (cache::MaxAgeOf).
  text::Duration CacheMaxAge = cache::kDefaultMaxAge;
  // What servers are checked against when DID documents are fetched.
  http::TLSRoots Roots;
  // The time recorded in each document.
  std::function<text::Instant()> Now = text::Now;
  // Resolves the DIDs of timestamp authorities; empty: ResolveDID over the
  // snapshot cache of the home, once per DID for the Signer's lifetime
  // (didcore::RunResolver).
  timestamp::DIDResolver Resolver;
  // The system's registry of content types; empty: the built-in table alone.
  std::string MIMETypesFile = std::string(kSystemMIMETypes);
  // The run asks no authority (--no-timestamp): the authorities are then not
  // held to a DID either.
  bool NoTimestamp = false;
};

class Signer;

// Loads config.json from the configuration home, chooses the profile (a
// name, an e-mail address, a key id, or empty for the active profile) and
// loads its keys. A post-quantum key that can't be read is left out (its
// documents are then version 2.0) and noted in Warnings(). Unless the run
// asks no authority, an authority that can't be held to a DID (none
// configured and none derivable from its endpoint) is an error: its tokens
// could come from anyone.
errors::Result<std::unique_ptr<Signer>> New(std::string_view profile,
                                            const NewOptions& options = {});

class Signer {
 public:
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;
  ~Signer();

  // The first steps of signing a file: the file hashed and examined (read
  // in the directory it was listed in, whatever its path names by then),
  // its document built and signed; no timestamps, nothing written.
  errors::Result<vrfy::VrfyDocument> CreateDocument(const fileio::FileAt& file,
                                                    const SignOptions& options) const;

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
  std::function<text::Instant()> now_;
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
