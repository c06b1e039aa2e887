// SPDX-License-Identifier: Apache-2.0
// The .vrfy sidecar: a JSON document beside a file that binds the file's
// SHA-256 digest, name, size and type to the signer's DID through an Ed25519
// proof over the payload, an Ed25519 manifest proof over the signed core, an
// optional ML-DSA-44 manifest proof over the same bytes, and trusted
// timestamps over the manifest proof. The records below write their members
// in the order of the file format; the signatures cover only canonical JSON,
// so the notice and the timestamps can be added after signing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/sign.h"
#include "errors/errors.h"
#include "fileio/fileio.h"
#include "json/json.h"

namespace sealwick::vrfy {

inline constexpr const char* kDocumentType = "VerifiableDocumentSignature";
inline constexpr const char* kEd25519ProofType = "Ed25519Signature2020";
inline constexpr const char* kMLDSAProofType = "MLDSASignature2024";
// A sidecar is a few kilobytes; the bound only keeps a wrong file from
// being read whole.
inline constexpr size_t kMaxSidecarSize = 16 << 20;

// A trusted timestamp: an authority's token over the manifest proof.
struct TimestampProof {
  std::string Type;
  std::string Time;
  std::string Nonce;
  std::string MessageImprint;
  std::string HashAlgorithm;
  std::string VerificationMethod;
  std::string ProofPurpose;
  std::string ProofValue;
};

struct Proof {
  std::string Type;
  std::string Created;
  std::string VerificationMethod;
  std::string ProofPurpose;
  std::string ProofValue;
};

struct Payload {
  std::string DID;
  std::string DocumentHash;
  std::string HashAlgorithm;
  std::string Timestamp;
  std::string FileName;
  int64_t FileSize = 0;
  std::string MimeType;
  std::string Reason;  // the rest are left out when empty
  std::string Location;
  std::string SourceEmail;
  std::string Subject;
  std::string ToRecipients;
  std::string CcRecipients;
  std::string BccRecipients;  // read back, never filled by Create
};

struct VrfyDocument {
  std::vector<std::string> Notice;  // "_notice"; not signed
  std::string Version;
  std::string Type;
  std::string DID;
  vrfy::Payload Payload;
  vrfy::Proof Proof;
  vrfy::Proof ManifestProof;
  std::optional<vrfy::Proof> PQManifestProof;
  std::vector<vrfy::TimestampProof> TimestampProofs;
};

// What the manifest proofs sign: the signed core of a document.
struct Manifest {
  std::string Version;
  std::string Type;
  std::string DID;
  vrfy::Payload Payload;
  vrfy::Proof Proof;
};

// The JSON form of each record, members in the file's order.
constexpr auto Describe(json::Tag<TimestampProof>) {
  using T = TimestampProof;
  return json::Fields(
      json::Member("type", &T::Type), json::Member("time", &T::Time),
      json::Member("nonce", &T::Nonce), json::Member("messageImprint", &T::MessageImprint),
      json::Member("hashAlgorithm", &T::HashAlgorithm),
      json::Member("verificationMethod", &T::VerificationMethod),
      json::Member("proofPurpose", &T::ProofPurpose), json::Member("proofValue", &T::ProofValue));
}

constexpr auto Describe(json::Tag<Proof>) {
  return json::Fields(json::Member("type", &Proof::Type), json::Member("created", &Proof::Created),
                      json::Member("verificationMethod", &Proof::VerificationMethod),
                      json::Member("proofPurpose", &Proof::ProofPurpose),
                      json::Member("proofValue", &Proof::ProofValue));
}

constexpr auto Describe(json::Tag<Payload>) {
  using P = Payload;
  return json::Fields(
      json::Member("did", &P::DID), json::Member("documentHash", &P::DocumentHash),
      json::Member("hashAlgorithm", &P::HashAlgorithm), json::Member("timestamp", &P::Timestamp),
      json::Member("fileName", &P::FileName), json::Member("fileSize", &P::FileSize),
      json::Member("mimeType", &P::MimeType), json::Optional("reason", &P::Reason),
      json::Optional("location", &P::Location), json::Optional("sourceEmail", &P::SourceEmail),
      json::Optional("subject", &P::Subject), json::Optional("toRecipients", &P::ToRecipients),
      json::Optional("ccRecipients", &P::CcRecipients),
      json::Optional("bccRecipients", &P::BccRecipients));
}

// The legacy single "timestampProof" is no member of the record: Parse
// folds it into TimestampProofs.
constexpr auto Describe(json::Tag<VrfyDocument>) {
  using D = VrfyDocument;
  return json::Fields(json::Optional("_notice", &D::Notice), json::Member("version", &D::Version),
                      json::Member("type", &D::Type), json::Member("did", &D::DID),
                      json::Member("payload", &D::Payload), json::Member("proof", &D::Proof),
                      json::Member("manifestProof", &D::ManifestProof),
                      json::Optional("pqManifestProof", &D::PQManifestProof),
                      json::Optional("timestampProofs", &D::TimestampProofs));
}

constexpr auto Describe(json::Tag<Manifest>) {
  return json::Fields(json::Member("version", &Manifest::Version),
                      json::Member("type", &Manifest::Type), json::Member("did", &Manifest::DID),
                      json::Member("payload", &Manifest::Payload),
                      json::Member("proof", &Manifest::Proof));
}

struct CreateParams {
  std::string DID;
  std::string KeyID;
  crypto::Ed25519PrivateKey PrivateKey;
  // PrivateKey prepared once, when the caller has it (borrowed).
  const crypto::Ed25519Key* EdKey = nullptr;
  std::string DocumentHash;
  std::string FileName;
  int64_t FileSize = 0;
  std::string MimeType;
  std::string Timestamp;
  std::string Reason;
  std::string Location;
  std::string SourceEmail;
  std::string Subject;
  std::string ToRecipients;
  std::string CcRecipients;
  std::string PQKeyID;
  std::span<const uint8_t> PQPrivateKey;  // borrowed; the signer owns it
  // PQPrivateKey prepared once, when the caller has it (borrowed too).
  const crypto::MLDSA44Key* PQKey = nullptr;
};

// Builds and signs a document in memory: payload proof, manifest proof and,
// with a post-quantum key and its identifier, the ML-DSA-44 manifest proof
// (version "3.0"; else "2.0"). No notice, no timestamps.
errors::Result<VrfyDocument> Create(const CreateParams& params);

// The manifest of a document: what both manifest proofs cover.
Manifest ManifestOf(const VrfyDocument& doc);

// The document (with the default notice when it has none) written to a
// temporary file for the file name in dir ("" for the working directory),
// which takes the name when the writer is committed (alone, or with others
// through fileio::CommitAll): the file is replaced whole, and a failed write
// leaves the previous file. A commit error is the caller's to wrap as
// "failed to write .vrfy JSON".
errors::Result<fileio::AtomicWriter> Stage(const VrfyDocument& doc, const std::string& dir,
                                           const std::string& name);
// The same for the file name within an open directory.
errors::Result<fileio::AtomicWriter> Stage(const VrfyDocument& doc, const fileio::Dir& dir,
                                           const std::string& name);

// Reads a document, skipping "//" comment lines and folding the legacy
// single "timestampProof" member into TimestampProofs. Checks no signature.
errors::Result<VrfyDocument> Parse(const std::string& path);

// The 21 notice lines a written document carries when it has none of its own.
const std::vector<std::string>& defaultNotice();

// Serialised form as a staged document holds it (indented, notice first, one final
// line feed). Exposed for the tests and for callers that bundle documents.
std::string Encode(const VrfyDocument& doc);

}  // namespace sealwick::vrfy
