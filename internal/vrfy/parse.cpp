// Reading .vrfy documents back: comment lines are dropped before the JSON is
// decoded, members match their fields by name or without regard to letter
// case, and a legacy document's single "timestampProof" becomes a one-entry
// TimestampProofs. No signature, digest or version is checked here.
#include <string_view>

#include "fileio/fileio.h"
#include "text/strings.h"
#include "vrfy/document.h"

namespace sealwick::vrfy {
namespace {

// Drops the lines whose first characters after spaces and tabs are "//".
std::string stripComments(std::string_view text) {
  return text::RemoveLines(text, [](std::string_view line) {
    const size_t lead = line.find_first_not_of(" \t");
    return lead != std::string_view::npos && line.substr(lead).starts_with("//");
  });
}

// Only when the document has no timestamp list: a lone legacy timestamp
// object becomes the list. Anything odd about it is ignored.
void foldLegacyTimestamp(const json::Value& root, VrfyDocument& doc) {
  if (!doc.TimestampProofs.empty()) return;
  json::Reader r(root);
  const json::Value* legacy = r.Find("timestampProof");
  if (legacy == nullptr || !legacy->is_object()) return;
  TimestampProof proof;
  if (!json::DecodeValue(*legacy, proof)) return;
  doc.TimestampProofs.push_back(std::move(proof));
}

}  // namespace

void ReadJSON(json::Reader& r, TimestampProof& v) {
  r.String("type", v.Type);
  r.String("time", v.Time);
  r.String("nonce", v.Nonce);
  r.String("messageImprint", v.MessageImprint);
  r.String("hashAlgorithm", v.HashAlgorithm);
  r.String("verificationMethod", v.VerificationMethod);
  r.String("proofPurpose", v.ProofPurpose);
  r.String("proofValue", v.ProofValue);
}

void ReadJSON(json::Reader& r, Proof& v) {
  r.String("type", v.Type);
  r.String("created", v.Created);
  r.String("verificationMethod", v.VerificationMethod);
  r.String("proofPurpose", v.ProofPurpose);
  r.String("proofValue", v.ProofValue);
}

void ReadJSON(json::Reader& r, Payload& v) {
  r.String("did", v.DID);
  r.String("documentHash", v.DocumentHash);
  r.String("hashAlgorithm", v.HashAlgorithm);
  r.String("timestamp", v.Timestamp);
  r.String("fileName", v.FileName);
  r.Int("fileSize", v.FileSize);
  r.String("mimeType", v.MimeType);
  r.String("reason", v.Reason);
  r.String("location", v.Location);
  r.String("sourceEmail", v.SourceEmail);
  r.String("subject", v.Subject);
  r.String("toRecipients", v.ToRecipients);
  r.String("ccRecipients", v.CcRecipients);
  r.String("bccRecipients", v.BccRecipients);
}

void ReadJSON(json::Reader& r, VrfyDocument& v) {
  r.StringList("_notice", v.Notice);
  r.String("version", v.Version);
  r.String("type", v.Type);
  r.String("did", v.DID);
  r.Object("payload", v.Payload);
  r.Object("proof", v.Proof);
  r.Object("manifestProof", v.ManifestProof);
  r.Object("pqManifestProof", v.PQManifestProof);
  r.List("timestampProofs", v.TimestampProofs);
}

errors::Result<VrfyDocument> Parse(const std::string& path) {
  auto raw = fileio::ReadAll(path, kMaxSidecarSize);
  if (!raw) return errors::Fail(errors::Wrap(raw.error(), "failed to read .vrfy file"));
  std::string text = stripComments(*raw);
  auto root = json::Parse(text);
  if (!root) return errors::Fail(errors::Wrap(root.error(), "failed to parse .vrfy JSON"));
  VrfyDocument doc;
  if (auto st = json::DecodeValue(*root, doc); !st) {
    return errors::Fail(errors::Wrap(st.error(), "failed to parse .vrfy JSON"));
  }
  foldLegacyTimestamp(*root, doc);
  return doc;
}

}  // namespace sealwick::vrfy
