// SPDX-License-Identifier: Apache-2.0
// Building, signing and storing .vrfy documents. The manifest is
// canonicalised once and the same bytes go to both manifest signatures, so
// the Ed25519 and ML-DSA-44 proofs cover identical text by construction.
// Write replaces the sidecar through a temporary file and a rename: a full
// disk or a crash mid-write leaves the previous sidecar, never half of one.
#include <string_view>

#include "fileio/fileio.h"
#include "vrfy/canonical.h"
#include "vrfy/document.h"

namespace sealwick::vrfy {
namespace {

const std::string kRule(73, '=');

}  // namespace

const std::vector<std::string>& defaultNotice() {
  static const std::vector<std::string> kNotice = {
      kRule,
      " ",
      " Copyright (c) 2026 Sealwick. All rights reserved.",
      " ",
      kRule,
      "",
      " This .vrfy file is a cryptographic proof of authenticity and integrity",
      " for the accompanying document.",
      "",
      " To verify this document, download the Sealwick verification toolkit:",
      "     https://www.sealwick.example/verify",
      "",
      " Sealwick binds each document to its signer's decentralized identifier",
      " (did:web). The signer's DID document publishes the Ed25519 key behind",
      " these proofs; an optional ML-DSA-44 proof stays sound even against",
      " quantum computers. Trusted timestamps from independent authorities",
      " show when the document was signed. Any change to the document, however",
      " small, makes verification fail.",
      "",
      " This notice is informational and is not covered by the signature.",
      kRule,
  };
  return kNotice;
}

Manifest ManifestOf(const VrfyDocument& doc) {
  return Manifest{doc.Version, doc.Type, doc.DID, doc.Payload, doc.Proof};
}

errors::Result<VrfyDocument> Create(const CreateParams& p) {
  VrfyDocument doc;
  doc.Type = kDocumentType;
  doc.DID = p.DID;
  Payload& payload = doc.Payload;
  payload.DID = p.DID;
  payload.DocumentHash = p.DocumentHash;
  payload.HashAlgorithm = "SHA-256";
  payload.Timestamp = p.Timestamp;
  payload.FileName = p.FileName;
  payload.FileSize = p.FileSize;
  payload.MimeType = p.MimeType;
  payload.Reason = p.Reason;
  payload.Location = p.Location;
  payload.SourceEmail = p.SourceEmail;
  payload.Subject = p.Subject;
  payload.ToRecipients = p.ToRecipients;
  payload.CcRecipients = p.CcRecipients;

  auto payloadSig =
      p.EdKey != nullptr ? SignJSON(payload, *p.EdKey) : SignJSON(payload, p.PrivateKey.bytes);
  if (!payloadSig) return errors::Fail(errors::Wrap(payloadSig.error(), "failed to sign payload"));
  const std::string ed25519Method = p.DID + "#" + p.KeyID;
  doc.Proof = Proof{kEd25519ProofType, p.Timestamp, ed25519Method, "assertionMethod",
                    std::move(*payloadSig)};

  const bool withPQ = !p.PQPrivateKey.empty() && !p.PQKeyID.empty();
  doc.Version = withPQ ? "3.0" : "2.0";

  auto manifest = CanonicalizeJSON(ManifestOf(doc));
  if (!manifest) return errors::Fail(errors::Wrap(manifest.error(), "failed to sign manifest"));
  const std::span<const uint8_t> manifestBytes = BytesOf(*manifest);

  auto manifestSig = p.EdKey != nullptr ? p.EdKey->Sign(manifestBytes)
                                        : crypto::SignEd25519(manifestBytes, p.PrivateKey.bytes);
  if (!manifestSig)
    return errors::Fail(errors::Wrap(manifestSig.error(), "failed to sign manifest"));
  doc.ManifestProof = Proof{kEd25519ProofType, p.Timestamp, ed25519Method, "authentication",
                            std::move(*manifestSig)};

  if (withPQ) {
    auto pqSig = p.PQKey != nullptr ? crypto::SignMLDSA44(manifestBytes, *p.PQKey)
                                    : crypto::SignMLDSA44(manifestBytes, p.PQPrivateKey);
    if (!pqSig) {
      return errors::Fail(errors::Wrap(pqSig.error(), "failed to create PQ manifest proof"));
    }
    doc.PQManifestProof = Proof{kMLDSAProofType, p.Timestamp, p.DID + "#" + p.PQKeyID,
                                "authentication", std::move(*pqSig)};
  }
  return doc;
}

// The notice is written here, not from the document, so that a document
// without one never has to be copied to get the default.
std::string Encode(const VrfyDocument& doc) {
  std::string text;
  json::Writer w(text, json::kIndented);
  w.BeginObject();
  w.StringList("_notice", doc.Notice.empty() ? defaultNotice() : doc.Notice);
  json::WriteMembers(w, doc, "_notice");
  w.EndObject();
  text += '\n';
  return text;
}

errors::Result<fileio::AtomicWriter> Stage(const VrfyDocument& doc, const std::string& dir,
                                           const std::string& name) {
  // Joined as given: cleaning the path could change where ".." leads. A
  // directory that ends in a separator or a root ("C:" included) takes the
  // name as it is.
  const bool ended = dir.empty() || fileio::SplitDir(dir).Name.empty();
  const std::string path = ended ? dir + name : dir + "/" + name;
  return Stage(doc, fileio::Dir(), path);
}

errors::Result<fileio::AtomicWriter> Stage(const VrfyDocument& doc, const fileio::Dir& dir,
                                           const std::string& name) {
  auto out = fileio::AtomicWriter::Create(dir, name);
  if (!out) return errors::Fail(errors::Wrap(out.error(), "failed to create .vrfy file"));
  if (auto st = out->Write(Encode(doc)); !st) {
    return errors::Fail(errors::Wrap(st.error(), "failed to write .vrfy JSON"));
  }
  return std::move(*out);
}

}  // namespace sealwick::vrfy
