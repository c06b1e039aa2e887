// SPDX-License-Identifier: Apache-2.0
// Verifying sidecars the way the recipient of a signed file does: the
// sidecar read strictly (only what the format holds, every member once), the
// file's digest and size, the signer's DID document (resolved with the
// snapshot cache as fallback), the Ed25519 payload and manifest proofs, the
// ML-DSA-44 proof, and every timestamp token against its authority's
// document with the key valid at the token's time. A policy says which
// authorities count, how many of them must have stamped, whether the
// post-quantum proof is required and which signer is expected.
//
// Nothing here prints or reads the environment: the program says where the
// configuration home is and prints the reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache.h"
#include "config/tsa.h"
#include "config/types.h"
#include "didcore/resolve.h"
#include "errors/errors.h"
#include "http/client.h"
#include "text/duration.h"
#include "vrfy/document.h"

namespace sealwick::verifier {

// The value every timestamp token's proofPurpose must hold.
inline constexpr std::string_view kTimestampPurpose = "assertionMethod";
inline constexpr std::string_view kPayloadPurpose = "assertionMethod";
inline constexpr std::string_view kManifestPurpose = "authentication";
// A sidecar with more timestamp tokens than this fails unchecked.
inline constexpr size_t kMaxTimestamps = 64;

// Reads a sidecar for verification: "//" comment lines dropped, then one
// JSON object in which no member appears twice, every member is one the
// format has (names spelled exactly), each of its type, the optional payload
// members present only when not empty, and the legacy "timestampProof" only
// without "timestampProofs". Errors name the offending member.
errors::Result<vrfy::VrfyDocument> DecodeStrict(std::string_view text);
// The file at path (a regular file of at most vrfy::kMaxSidecarSize bytes).
errors::Result<vrfy::VrfyDocument> ReadStrict(const std::string& path);

enum class Outcome {
  kOK,
  kFailed,
  kAbsent,      // not there, and not required
  kNotCounted,  // does not count toward the policy (a token of an authority
                // that does not count is not even checked)
};

struct Check {
  std::string Name;  // stable, for --json: "digest", "payloadProof", ...
  Outcome Result = Outcome::kOK;
  std::string Text;  // the line as printed, e.g. "digest and size: ..."
};

struct Report {
  std::string File;
  std::string Sidecar;
  std::string Signer;  // the sidecar's DID; empty when it could not be read
  // Whether a list of trusted signers applied (and held the signer).
  bool Pinned = false;
  std::vector<Check> Checks;

  size_t Failures() const;
  bool Verified() const { return Failures() == 0; }
};

struct Policy {
  // Authorities (DIDs) whose tokens count; a token of any other authority
  // is reported and does not count.
  std::set<std::string> Trusted;
  // Each must have stamped with a token that holds.
  std::set<std::string> Required;
  // Distinct trusted authorities that must have stamped.
  size_t MinAuthorities = 0;
  bool RequirePQ = false;
  // A signer whose DID document lists an ML-DSA-44 key is held to the
  // post-quantum proof unless this is set.
  bool PQOptional = false;
  // The trusted signers: DIDs, each optionally with "#fragment" to trust
  // only that key for the payload proof. Empty: any signer, reported as not
  // pinned.
  std::vector<std::string> Signers;
  // Where Signers came from, for the report: "--signer" or "trustedSigners".
  std::string SignersFrom;
  // How much later than the earliest counted token the signer's `created`
  // may be (tsa.maxDriftSeconds).
  text::Duration MaxDrift = config::kDefaultTSAMaxDrift;
};

// What the command line says about the policy.
struct PolicyOptions {
  std::optional<int64_t> Timestamps;  // --timestamps N
  bool RequirePQ = false;
  bool PQOptional = false;
  std::vector<std::string> Signers;  // --signer, as often as given
};

// The policy of a configuration (nullptr: none) with the options applied:
// the configured authorities are trusted; by default each one marked
// required must have stamped (and one at least when tsa.mode is
// "required"; none when it is "off"); --timestamps N asks for N distinct
// trusted authorities instead. Signers given on the command line replace
// the configuration's trustedSigners.
Policy PolicyOf(const config::Config* config, const PolicyOptions& options);

// A file's SHA-256 (lower-case hex) and size, when the caller has them
// already (a document it has just written, or streamed elsewhere).
struct Digest {
  std::string SHA256;
  int64_t Size = 0;
};

// What to verify: a file and the sidecar that should sign it.
struct Target {
  std::string File;
  std::string Sidecar;
};

// A Verifier is one run: each DID (a signer's, an authority's) is resolved
// once in its lifetime, whatever the outcome, and that document (or the
// failure) serves every file it verifies. Safe to use from several threads.
class Verifier {
 public:
  // roots: what the servers of the DID documents are checked against.
  Verifier(cache::Cache snapshots, http::TLSRoots roots, Policy policy);

  // file beside its sidecar.
  Report VerifyFile(const std::string& file, const std::string& sidecar) const;
  // Every target, filesInFlight at a time (0: as many as there are cores),
  // calling report once per target, in list order, on the calling thread.
  void VerifyAll(std::span<const Target> targets, size_t filesInFlight,
                 const std::function<void(size_t index, const Report& report)>& report) const;
  // A sidecar held in memory, for a file whose digest is known; file and
  // sidecar name them in the report.
  Report VerifyText(const std::string& file, const std::string& sidecar, std::string_view text,
                    const Digest& digest) const;

  const Policy& policy() const { return policy_; }

 private:
  // digest: the file's, when the caller has it already; null to read the file.
  Report verify(Report report, const errors::Result<vrfy::VrfyDocument>& doc,
                const Digest* digest) const;

  struct Documents;

  std::shared_ptr<Documents> documents_;
  didcore::DIDResolver resolver_;  // over documents_, for the tokens
  Policy policy_;
};

struct Targets {
  std::vector<Target> List;
  // Subdirectories that could not be read (recursive mode), with the reason.
  std::vector<std::string> Unreadable;
};

// Each argument is a file (its sidecar beside it), a sidecar (its file
// beside it), a file followed by its sidecar, or a directory, whose files
// are taken as the signer takes them (the same skips; subdirectories with
// recursive). Fails when a directory given cannot be read. pwd: the shell's
// name for the working directory ($PWD, may be empty), as signdir takes it.
errors::Result<Targets> TargetsOf(const std::vector<std::string>& args, bool recursive,
                                  std::string_view pwd);

// One report as lines: a heading "FILE (SIDECAR)", one line per check, and
// "verified" or "NOT VERIFIED: n checks failed"; names escaped for the
// terminal. quiet: only the failed checks (nothing for a verified file).
std::string FormatText(const Report& report, bool quiet = false);
// One report as one line of JSON: file, sidecar, signer, pinned, verified
// and each check with its result and reason.
std::string FormatJSON(const Report& report);
// "N verified, M failed, T total".
std::string Summary(size_t verified, size_t failed);

}  // namespace sealwick::verifier
