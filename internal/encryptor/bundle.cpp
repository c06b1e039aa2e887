// Bundle and .meta JSON through the JSON layer's writer, so both texts escape
// exactly as every other document of the suite does.
#include "encryptor/bundle.h"

#include "encoding/base64.h"

namespace sealwick::encryptor {
namespace {

bool hasSignature(const std::optional<json::Value>& sig) {
  return sig && sig->is_object() && !sig->empty();
}

}  // namespace

void WriteJSON(json::Writer& w, const BundleDocument& d) {
  w.BeginObject();
  w.Member("filename", d.Filename);
  w.Member("content", d.Content);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const Bundle& b) {
  w.BeginObject();
  w.Key("document");
  WriteJSON(w, b.Document);
  if (hasSignature(b.Signature)) {
    w.Key("signature");
    w.Write(*b.Signature);
  }
  w.EndObject();
}

errors::Result<std::string> EncodeBundle(const Bundle& b) {
  std::string out;
  json::Writer w(out, kBundleStyle);
  WriteJSON(w, b);
  if (auto st = w.status(); !st) return errors::Fail(st.error());
  return out;
}

uint64_t BundleFrame::Length(uint64_t fileSize) const {
  return Prefix.size() + encoding::Base64EncodedLength(fileSize) + Suffix.size();
}

errors::Result<BundleFrame> FrameBundle(std::string_view filename,
                                        const std::optional<json::Value>& signature) {
  BundleFrame f;
  // Written as far as the "content" key by the writer itself; the body's
  // quotes are added by hand because its text never needs escaping.
  json::Writer w(f.Prefix, kBundleStyle);
  w.BeginObject();
  w.Key("document");
  w.BeginObject();
  w.Member("filename", filename);
  w.Key("content");
  f.Prefix += '"';

  f.Suffix = "\"}";
  if (hasSignature(signature)) {
    f.Suffix += ',';
    json::AppendString(f.Suffix, "signature", kBundleStyle);
    f.Suffix += ':';
    json::Writer sw(f.Suffix, kBundleStyle);
    sw.Write(*signature);
    if (auto st = sw.status(); !st) return errors::Fail(st.error());
  }
  f.Suffix += '}';
  return f;
}

void WriteJSON(json::Writer& w, const Meta& m) {
  w.BeginObject();
  w.Member("version", m.Version);
  w.Member("algorithm", m.Algorithm);
  w.Member("sender", m.Sender);
  w.Member("senderKeyId", m.SenderKeyID);
  w.Member("recipient", m.Recipient);
  w.Member("recipientKeyId", m.RecipientKeyID);
  w.Member("timestamp", m.Timestamp);
  w.Member("originalFile", m.OriginalFile);
  w.Member("hasSignature", m.HasSignature);
  w.MemberOmitEmpty("recipientEmail", m.RecipientEmail);
  w.EndObject();
}

void ReadJSON(json::Reader& r, Meta& m) {
  r.String("version", m.Version);
  r.String("algorithm", m.Algorithm);
  r.String("sender", m.Sender);
  r.String("senderKeyId", m.SenderKeyID);
  r.String("recipient", m.Recipient);
  r.String("recipientKeyId", m.RecipientKeyID);
  r.String("timestamp", m.Timestamp);
  r.String("originalFile", m.OriginalFile);
  r.Bool("hasSignature", m.HasSignature);
  r.String("recipientEmail", m.RecipientEmail);
}

std::string EncodeMeta(const Meta& m) {
  return json::Encode(m, json::kIndentedHTML) + "\n";
}

}  // namespace sealwick::encryptor
